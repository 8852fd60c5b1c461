// The six settings that a build of the web app may fix (Vite's VITE_ variables at build time):
// identity region, user pool and web client, and the sign-in-with flags, which default to
// user name only. Region and pool come from "/config.json" at run time unless the build sets them.

interface BuildSetting {
  name: string;
  value: string | null;
}

type Env = Record<string, string | boolean | undefined>;

export function buildTimeSettings(env: Env = import.meta.env as Env): BuildSetting[] {
  const text = (name: string, fallback: string | null = null): BuildSetting => {
    const v = env[name];
    return { name, value: typeof v === 'string' && v !== '' ? v : fallback };
  };
  return [
    text('VITE_AWS_REGION'),
    text('VITE_COGNITO_USER_POOL_ID'),
    text('VITE_COGNITO_USER_POOL_CLIENT_ID'),
    text('VITE_LOGIN_WITH_USERNAME', 'true'),
    text('VITE_LOGIN_WITH_EMAIL', 'false'),
    text('VITE_LOGIN_WITH_PHONE', 'false'),
  ];
}
