// A source file that is gone, as the export and the editors' previews say it: which file, why that
// may be, and what to do before trying again. Pure; no React.

export const sourceFileGoneText = (path: string, then: 'export' | 'preview') =>
  `The source file was not found: ${path}. It may have been moved, renamed or deleted. Put it back, or choose the file again in the source's settings, then ${then} again.`;

// Whether a preview's failure says that its file is not there.
export const isFileGone = (message: string) => /No such file or directory/.test(message);
