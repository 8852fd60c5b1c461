// The dialog's vertical list of sections. Only the selected tab is in the Tab order; the arrow
// keys, Home and End move the selection (and the focus) between tabs.

import { Box, ButtonBase, type ButtonBaseActions } from '@mui/material';
import { alpha } from '@mui/material/styles';
import { useRef, type KeyboardEvent } from 'react';
import { SETTINGS_TABS, tabAfterKey, type SettingsTabId } from '../utils/settingsTabs';

export const tabId = (id: SettingsTabId) => `settings-tab-${id}`;
export const panelId = (id: SettingsTabId) => `settings-panel-${id}`;

export function SettingsTabList({
  selected,
  onSelect,
}: {
  selected: SettingsTabId;
  onSelect: (id: SettingsTabId) => void;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const actions = useRef<(ButtonBaseActions | null)[]>([]);
  const index = SETTINGS_TABS.findIndex((t) => t.id === selected);

  function onKeyDown(e: KeyboardEvent) {
    const next = tabAfterKey(e.key, index, SETTINGS_TABS.length);
    if (next === null) return;
    e.preventDefault();
    onSelect(SETTINGS_TABS[next].id);
    // Focus moved by keyboard always shows its ring.
    refs.current[next]?.focus();
    actions.current[next]?.focusVisible();
  }

  return (
    <Box
      role="tablist"
      aria-label="Settings sections"
      aria-orientation="vertical"
      onKeyDown={onKeyDown}
      sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, p: 1.5 }}
    >
      {SETTINGS_TABS.map((t, i) => {
        const isSelected = t.id === selected;
        return (
          <ButtonBase
            key={t.id}
            ref={(el: HTMLButtonElement | null) => {
              refs.current[i] = el;
            }}
            action={(a: ButtonBaseActions | null) => {
              actions.current[i] = a;
            }}
            role="tab"
            id={tabId(t.id)}
            aria-selected={isSelected}
            aria-controls={panelId(t.id)}
            tabIndex={isSelected ? 0 : -1}
            onClick={() => onSelect(t.id)}
            data-testid={tabId(t.id)}
            sx={(theme) => ({
              justifyContent: 'flex-start',
              textAlign: 'left',
              px: 1.5,
              py: 1.1,
              borderRadius: 1,
              fontSize: '0.875rem',
              lineHeight: 1.4,
              fontWeight: isSelected ? 650 : 500,
              color: isSelected ? 'primary.dark' : 'text.secondary',
              bgcolor: isSelected ? alpha(theme.palette.primary.main, 0.09) : 'transparent',
              boxShadow: isSelected ? `inset 3px 0 0 ${theme.palette.primary.main}` : 'none',
              '&:hover': {
                bgcolor: isSelected ? alpha(theme.palette.primary.main, 0.12) : theme.palette.action.hover,
                color: isSelected ? 'primary.dark' : 'text.primary',
              },
              '&.Mui-focusVisible, &:focus-visible': {
                outline: `3px solid ${alpha(theme.palette.primary.main, 0.45)}`,
                outlineOffset: 0,
              },
            })}
          >
            {t.label}
          </ButtonBase>
        );
      })}
    </Box>
  );
}
