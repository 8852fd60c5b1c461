// The one look of every page: colours, type, shapes and the component defaults built on them.
// Pages take colours and spacing from the theme, never hard-coded values.

import { createTheme, alpha } from '@mui/material/styles';

const FONT =
  "'Inter Variable', 'Segoe UI', system-ui, -apple-system, 'Helvetica Neue', Arial, 'DejaVu Sans', sans-serif";

const focusRing = (color: string) => ({ outline: `3px solid ${alpha(color, 0.45)}`, outlineOffset: 2 });

// A button whose variant changes (contained and outlined in turn) takes its new colours at once:
// part-way through the fade its text and its fill are too close to read (below 4:1).
export const variantSwap = { transition: 'none' } as const;

export const accents = {
  blue: '#2563eb',
  // Dark enough for text on white (4.5:1 at least): #047857 is 5.5:1.
  green: '#047857',
  purple: '#7c3aed',
} as const;

export const theme = createTheme({
  palette: {
    primary: { main: '#1d4ed8', light: '#3b82f6', dark: '#1e40af', contrastText: '#ffffff' },
    secondary: { main: '#475569' },
    success: { main: '#047857' },
    error: { main: '#b91c1c' },
    warning: { main: '#b45309' },
    background: { default: '#f4f6fa', paper: '#ffffff' },
    text: { primary: '#0f172a', secondary: '#475569' },
    divider: '#e2e8f0',
  },
  shape: { borderRadius: 8 },
  typography: {
    fontFamily: FONT,
    fontSize: 14,
    h1: { fontSize: '2rem', fontWeight: 700, letterSpacing: '-0.02em' },
    h2: { fontSize: '1.625rem', fontWeight: 700, letterSpacing: '-0.015em' },
    h3: { fontSize: '1.375rem', fontWeight: 650 },
    h4: { fontSize: '1.125rem', fontWeight: 650 },
    h5: { fontSize: '1rem', fontWeight: 650 },
    h6: { fontSize: '0.9375rem', fontWeight: 650 },
    subtitle1: { fontSize: '1rem', color: '#475569' },
    body1: { fontSize: '0.9375rem', lineHeight: 1.6 },
    body2: { fontSize: '0.875rem', lineHeight: 1.55 },
    button: { textTransform: 'none', fontWeight: 600, letterSpacing: 0 },
  },
  components: {
    MuiCssBaseline: {
      styleOverrides: {
        body: { WebkitFontSmoothing: 'antialiased' },
        code: {
          fontFamily: "'DejaVu Sans Mono', ui-monospace, monospace",
          fontSize: '0.85em',
          padding: '1px 5px',
          borderRadius: 4,
          background: '#eef2f7',
        },
      },
    },
    MuiButtonBase: {
      defaultProps: { disableRipple: true },
      styleOverrides: { root: { '&.Mui-focusVisible': focusRing('#1d4ed8') } },
    },
    MuiButton: {
      defaultProps: { disableElevation: true },
      styleOverrides: {
        root: { borderRadius: 8, paddingInline: 16 },
        sizeLarge: { minHeight: 44, fontSize: '0.9375rem' },
        sizeSmall: { paddingInline: 10 },
      },
    },
    MuiPaper: {
      styleOverrides: { outlined: { borderColor: '#e2e8f0' }, rounded: { borderRadius: 12 } },
    },
    MuiCard: {
      defaultProps: { variant: 'outlined' },
    },
    MuiTextField: { defaultProps: { fullWidth: true } },
    // Subtitles are lines of text, not headings: a heading element there would break the outline.
    MuiTypography: { defaultProps: { variantMapping: { subtitle1: 'p', subtitle2: 'p' } } },
    MuiInputLabel: { styleOverrides: { root: { fontWeight: 500 } } },
    MuiOutlinedInput: {
      styleOverrides: {
        root: { backgroundColor: '#ffffff' },
        notchedOutline: { borderColor: '#cbd5e1' },
      },
    },
    MuiFormHelperText: { styleOverrides: { root: { marginInline: 2 } } },
    MuiAlert: { styleOverrides: { root: { borderRadius: 8, alignItems: 'flex-start' } } },
    // A tooltip describes its control; the control keeps its own name (its visible text, or the
    // aria-label an icon button carries).
    MuiTooltip: { defaultProps: { describeChild: true }, styleOverrides: { tooltip: { fontSize: '0.8125rem' } } },
    MuiDialogTitle: { styleOverrides: { root: { fontSize: '1.125rem', fontWeight: 650 } } },
    // The update card in the bottom right corner stays under dialogs (it never covers what they
    // show): while it is shown it names the room it takes (--corner-card-room), and a dialog
    // keeps clear of it where the window is wide enough for both, so that no dialog hides it.
    // The Tab stops in a dialog's title (its close button, the settings dialog's version badge) come
    // first in a dialog the page focused when it opened, and WebKit does not count that first Tab as
    // keyboard focus (no :focus-visible): their ring follows :focus. A click on the close button
    // closes the dialog anyway.
    MuiDialog: {
      styleOverrides: {
        container: { '@media (min-width: 1200px)': { paddingRight: 'var(--corner-card-room, 0px)' } },
        paper: { '& .MuiDialogTitle-root :is(button, [tabindex="0"]):focus': focusRing('#1d4ed8') },
      },
    },
    // A progress bar goes straight to each value: an eased move, restarted by every progress
    // event, trails far behind the figure beside it while an export or decryption runs.
    MuiLinearProgress: { styleOverrides: { bar: { transition: 'none' } } },
    MuiLink: { styleOverrides: { root: { '&.Mui-focusVisible, &:focus-visible': focusRing('#1d4ed8') } } },
  },
});
