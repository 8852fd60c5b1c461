// State of the "Identifier placeholders" tab: loads when shown, holds one edit text per kind and
// the rule boxes, and saves the typed lists or the built-in ones. A load that finishes after the
// tab went away is ignored.

import { useCallback, useEffect, useState } from 'react';
import type { IdentifierPlaceholderSettings } from '../../../lib/native/generated';
import { messageOf } from '../../../lib/errors';
import { getPlaceholderSettings, setPlaceholderSettings } from '../api/placeholderSettings';
import { settingsFromTexts, textsOf, type PlaceholderKind, type PlaceholderTexts } from '../utils/placeholderLists';

interface PlaceholderSettingsState {
  settings: IdentifierPlaceholderSettings | null;
  defaults: IdentifierPlaceholderSettings | null;
  texts: PlaceholderTexts;
  loadError: string | null;
  saveError: string | null;
  saved: boolean;
  saving: boolean;
  setText: (kind: PlaceholderKind, text: string) => void;
  setRule: (kind: PlaceholderKind, on: boolean) => void;
  save: () => void;
  restoreDefaults: () => void;
}

export function usePlaceholderSettings(): PlaceholderSettingsState {
  const [settings, setSettings] = useState<IdentifierPlaceholderSettings | null>(null);
  const [defaults, setDefaults] = useState<IdentifierPlaceholderSettings | null>(null);
  const [texts, setTexts] = useState<PlaceholderTexts>({ nhs_number: '', patient_id: '' });
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    getPlaceholderSettings()
      .then((r) => {
        if (!live) return;
        setSettings(r.settings);
        setDefaults(r.defaults);
        setTexts(textsOf(r.settings));
        setLoadError(r.error);
      })
      .catch((e) => live && setLoadError(messageOf(e)));
    return () => {
      live = false;
    };
  }, []);

  const store = useCallback(async (next: IdentifierPlaceholderSettings) => {
    setSaveError(null);
    setSaved(false);
    setSaving(true);
    try {
      const stored = await setPlaceholderSettings(next);
      setSettings(stored);
      setTexts(textsOf(stored));
      setLoadError(null);
      setSaved(true);
    } catch (e) {
      setSaveError(messageOf(e));
    } finally {
      setSaving(false);
    }
  }, []);

  return {
    settings,
    defaults,
    texts,
    loadError,
    saveError,
    saved,
    saving,
    setText: (kind, text) => {
      setTexts((t) => ({ ...t, [kind]: text }));
      setSaved(false);
    },
    setRule: (kind, on) => {
      setSettings((s) => (s ? { ...s, [kind]: { ...s[kind], repeatedCharacterRule: on } } : s));
      setSaved(false);
    },
    save: () => {
      if (settings) void store(settingsFromTexts(settings, texts));
    },
    restoreDefaults: () => {
      if (defaults) void store(structuredClone(defaults));
    },
  };
}
