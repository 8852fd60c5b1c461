// The program's mark: a blue rounded square with a white "T", as in the window icon.

export function BrandMark({ size = 32 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <rect width="32" height="32" rx="7" fill="#3b82f6" />
      <path d="M9 9.5h14v3.2h-5.3V24h-3.4V12.7H9z" fill="#fff" />
    </svg>
  );
}
