// The state of a sign-in prompt's form: the user name and password typed, and the try of them on
// the server. A try given up ("Cancel") or overtaken by a newer one is forgotten when it ends; a
// failed one empties the password and puts the focus back in its field, saying why.

import { useRef, useState } from 'react';
import type { SignInNeed } from '../../lib/model/runPassword';
import type { SignInPrompt } from '../../lib/stores/useRunPassword';

export function useSignInTry(need: SignInNeed | null, onTry: SignInPrompt['onTry']) {
  const [userName, setUserName] = useState(need?.userName ?? '');
  const [password, setPassword] = useState('');
  const [trying, setTrying] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const attempt = useRef(0);
  const passwordField = useRef<HTMLInputElement | null>(null);
  const asksUserName = !!need?.asksUserName;

  const ready = !!password && (!asksUserName || !!userName.trim());
  const use = async () => {
    if (!need || !ready || trying) return;
    const mine = ++attempt.current;
    setTrying(true);
    setFailure(null);
    const wanted = () => mine === attempt.current;
    const why = await onTry({ userName: asksUserName ? userName : need.userName, password }, wanted);
    if (!wanted()) return; // cancelled, or tried again meanwhile
    setTrying(false);
    if (why === null) return;
    setFailure(why);
    setPassword('');
    passwordField.current?.focus();
  };
  const cancel = () => {
    attempt.current += 1;
    setTrying(false);
    passwordField.current?.focus();
  };
  return {
    asksUserName,
    userName,
    setUserName,
    password,
    setPassword,
    passwordField,
    ready,
    trying,
    failure,
    use,
    cancel,
  };
}

export type SignInTry = ReturnType<typeof useSignInTry>;
