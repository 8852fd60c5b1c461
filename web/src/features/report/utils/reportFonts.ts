// The fonts the report PDF embeds: DejaVu Sans Condensed (normal and bold; close to
// Helvetica's widths) and DejaVu Sans Mono, taken from
// the system's DejaVu package when the web app is built, so that names in any script print. The
// PDF core fonts cover Latin-1 only. No React.

import type { jsPDF } from 'jspdf';
import sansUrl from '@dejavu/DejaVuSansCondensed.ttf?inline';
import sansBoldUrl from '@dejavu/DejaVuSansCondensed-Bold.ttf?inline';
import monoUrl from '@dejavu/DejaVuSansMono.ttf?inline';

export const SANS = 'DejaVuSans';
export const MONO = 'DejaVuSansMono';

const base64Of = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

export function addReportFonts(doc: jsPDF): void {
  const fonts: [string, string, string, string][] = [
    ['DejaVuSansCondensed.ttf', sansUrl, SANS, 'normal'],
    ['DejaVuSansCondensed-Bold.ttf', sansBoldUrl, SANS, 'bold'],
    ['DejaVuSansMono.ttf', monoUrl, MONO, 'normal'],
  ];
  for (const [file, url, family, style] of fonts) {
    doc.addFileToVFS(file, base64Of(url));
    doc.addFont(file, family, style);
  }
}
