// The account commands: sign-in, the account itself, feedback and the
// team's messages. Log-in failures reject with "code|text".
import { invoke } from '../ipc';
import type { AccountReply } from '../lib/signin_core';

export type AccountAction = 'register_start' | 'register_confirm' | 'reset_start' | 'reset_confirm';

export function getSavedEmail(): Promise<string | null> {
  return invoke('get_saved_email');
}

export function getNickname(): Promise<string | null> {
  return invoke('get_nickname');
}

export function loginUser(email: string, pass: string): Promise<string> {
  return invoke('login_user', { email, pass });
}

// Resolves once the browser confirmed; rejects "cancel", "timeout" or "code|text".
export function browserLogin(): Promise<string> {
  return invoke('browser_login');
}

export function browserLoginCancel(): Promise<null> {
  return invoke('browser_login_cancel');
}

// "OK…" when the account was refreshed, otherwise the service's answer.
export function refreshAccount(): Promise<string> {
  return invoke('refresh_account');
}

export function accountApi(action: AccountAction, fields: Record<string, string>): Promise<AccountReply | null> {
  return invoke('account_api', { action, fields });
}

export interface Feedback {
  topic: string;
  message: string;
  email: string | null;
  kind: string;
  context: string;
  screenshot: string | null;
}

export function sendFeedback(f: Feedback): Promise<null> {
  return invoke('send_feedback', { ...f });
}

// The raw list; the page checks every item before it shows one.
export function inboxFetch(): Promise<unknown> {
  return invoke('inbox_fetch');
}

export function inboxRead(ids: number[]): Promise<unknown> {
  return invoke('inbox_read', { ids });
}
