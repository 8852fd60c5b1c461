// Records that the settings pages receive from and send to the native side: the proxy view and
// the connection-test report, and the identifier placeholder settings. Types only.

export interface ProxySettingsView {
  proxyUrl: string | null;
  noProxy: string | null;
  settingsPath: string | null;
  detectedProxy: string | null;
  detectedSource: 'pac' | 'wpad' | 'static' | 'none' | string;
  envProxy: string | null;
}

export interface CheckStep {
  ok: boolean;
  detail: string;
  ms: number;
}

export interface EndpointCheck {
  name: string;
  url: string;
  host: string;
  dns: CheckStep;
  tcp: CheckStep;
  https: CheckStep;
  certificateUntrusted: boolean;
}

export interface ProxyReport {
  configuredProxy: string | null;
  envProxy: string | null;
  settingsPath: string | null;
  caBundle: string | null;
  detectedProxy: string | null;
  autoConfigUnresolved: string | null;
}

export interface ConnectionTestReport {
  appVersion: string;
  timestamp: string;
  tlsBackend: string;
  proxy: ProxyReport;
  endpoints: EndpointCheck[];
  ok: boolean;
  verdict: string;
  remedy: string | null;
}

export interface PatternPlaceholders {
  values: string[];
  repeatedCharacterRule: boolean;
}

export interface IdentifierPlaceholderSettings {
  nhs_number: PatternPlaceholders;
  patient_id: PatternPlaceholders;
}

export interface PlaceholderSettingsResult {
  settings: IdentifierPlaceholderSettings;
  defaults: IdentifierPlaceholderSettings;
  settingsPath: string | null;
  error: string | null;
}
