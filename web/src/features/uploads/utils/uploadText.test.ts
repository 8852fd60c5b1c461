import { describe, expect, it } from 'vitest';
import { partsSent, uploadFailureWords } from './uploadText';

describe('partsSent', () => {
  // The part count agrees with the bytes sent: a report after a part counts it; a paused report
  // names the part the upload stopped before, which is not sent.
  it.each([
    { status: 'initiating', current_part: 0, total_parts: 3, sent: 0 },
    { status: 'uploading', current_part: 2, total_parts: 3, sent: 2 },
    { status: 'paused', current_part: 3, total_parts: 3, sent: 2 },
    { status: 'paused', current_part: 1, total_parts: 3, sent: 0 },
    // A resume pauses at its end step, after the last part.
    { status: 'paused', current_part: 4, total_parts: 3, sent: 3 },
    { status: 'completed', current_part: 3, total_parts: 3, sent: 3 },
  ])('$status report of part $current_part / $total_parts: $sent sent', ({ sent, ...p }) => {
    expect(partsSent(p)).toBe(sent);
  });
});

describe('uploadFailureWords', () => {
  const put400 =
    'Failed to resume backend API upload: Failed to upload part 2 after 4 attempts: PUT failed with status 400 Bad Request';
  it.each([
    { error: put400, words: 'The upload service refused part of the upload.', advice: /Try the upload again/ },
    {
      error: 'Failed to upload part 3 after 4 attempts: PUT failed with status 503 Service Unavailable',
      words: 'The upload service had a problem of its own.',
      advice: /Wait a few minutes/,
    },
    {
      error: 'Failed to initiate upload: Couldn\u2019t connect to server (connection refused)',
      words: 'The connection to the upload service failed or was too slow.',
      advice: /network connection and proxy settings/,
    },
    {
      error: 'API request failed (401): unauthorised',
      words: 'The upload service did not accept your sign-in.',
      advice: /Sign out and sign in again/,
    },
    {
      error: 'Failed to upload part 1 after 4 attempts: Operation timed out',
      words: 'The connection to the upload service failed or was too slow.',
      advice: /proxy/,
    },
    {
      error: 'Failed to read file chunk: the archive changed while it was sent',
      words: 'The archive file could not be read while it was sent.',
      advice: /export the data set again/,
    },
    {
      error: 'Failed to resume backend API upload: something unforeseen',
      words: 'The upload did not complete.',
      advice: /contact support/,
    },
  ])('says in words what happened to "$error" and what to do', ({ error, words, advice }) => {
    const w = uploadFailureWords(error);
    expect(w.words).toBe(words);
    expect(w.advice).toMatch(advice);
    expect(w.detail).toBe(error);
  });

  it('shows a text written for the user as it is', () => {
    const text =
      'Cannot upload: no client selected for this session. Use Switch client to choose the client you are uploading for.';
    expect(uploadFailureWords(text)).toEqual({ words: text, advice: '', detail: null });
  });
});
