// Whether the page runs inside the desktop shell. Reads only what the shell installs in the page;
// it reaches no native command (those go through `lib/native`).

// The wide test: the shell's page interface or markers, its scheme, or the development server.
export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  const w: object = window;
  if ('__TABULO_INTERNALS__' in w || '__TABULO__' in w) return true;
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (ua.includes('Tabulo') || ua.includes('tabulo')) return true;
  if (window.location.protocol === 'tabulo:') return true;
  if (window.location.hostname === 'localhost' && ['3500', '1420'].includes(window.location.port)) {
    console.log('Desktop shell assumed: development server');
    return true;
  }
  if ('__TABULO_IPC__' in w || '__TABULO_METADATA__' in w || '__TABULO_PLUGIN_INTERNALS__' in w) {
    console.log('Desktop shell detected through its page interface');
    return true;
  }
  return false;
}

// The narrow test: only the shell's page interface counts.
export function hasShellInterface(): boolean {
  return typeof window !== 'undefined' && Reflect.get(window, '__TABULO_INTERNALS__') !== undefined;
}
