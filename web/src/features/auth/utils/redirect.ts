// The `redirect` parameter that the sign-in pages pass between themselves: the route to open once
// the sign-in completes. Pure; no React.

// `path` with "redirect=" and the route URI-encoded, after "?" or, when the path has a query, "&".
export function withRedirect(path: string, redirect?: string | null): string {
  if (!redirect) return path;
  return `${path}${path.includes('?') ? '&' : '?'}redirect=${encodeURIComponent(redirect)}`;
}

export function routeAfterSignIn(redirect?: string | null): string {
  return redirect || '/';
}
