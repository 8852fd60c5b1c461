// The entries of a list of column names to choose from: menu items, or, for a source of more than
// 500 columns, the options of the native list (a menu lays out every entry as it opens, which
// takes seconds for thousands; the native list opens at once and finds a column by the first
// letters typed).

import { MenuItem } from '@mui/material';

export const nativeColumnList = (names: readonly string[]) => names.length > 500;

// `empty` heads the list as the entry for no column (a native list without it shows an empty,
// disabled entry while no column is chosen).
export function columnEntries(names: readonly string[], empty?: string) {
  if (nativeColumnList(names))
    return [
      <option key="" value="" disabled={empty === undefined}>
        {empty ?? ''}
      </option>,
      ...names.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      )),
    ];
  return [
    ...(empty === undefined
      ? []
      : [
          <MenuItem key="" value="">
            {empty}
          </MenuItem>,
        ]),
    ...names.map((n) => (
      <MenuItem key={n} value={n}>
        {n}
      </MenuItem>
    )),
  ];
}
