// The outline a box of the export dialog shows when the dialog moves the focus to it.
export const focusRing = { '&:focus': { outline: '3px solid', outlineColor: 'primary.main', outlineOffset: 2 } };
