// The home page's "Tools" menu: the pages beside the three ways in, such as the import of a
// folder of CSV files into SQL Server (a page of its own, loaded into the window).

import ArrowDropDown from '@mui/icons-material/ArrowDropDown';
import { Button, Menu, MenuItem } from '@mui/material';
import { useState } from 'react';

const CSV_IMPORT_PAGE = '/tabulo/csv-import';

export function ToolsMenu() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <>
      <Button
        variant="outlined"
        endIcon={<ArrowDropDown />}
        onClick={(e) => setAnchor(e.currentTarget)}
        aria-haspopup="menu"
        aria-expanded={anchor ? 'true' : undefined}
        aria-controls={anchor ? 'tools-menu' : undefined}
        data-testid="home-menu"
      >
        Tools
      </Button>
      <Menu id="tools-menu" anchorEl={anchor} open={!!anchor} onClose={() => setAnchor(null)}>
        <MenuItem onClick={() => window.location.assign(CSV_IMPORT_PAGE)} data-testid="menu-csv-import">
          CSV to SQL Server Import
        </MenuItem>
      </Menu>
    </>
  );
}
