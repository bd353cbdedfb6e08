// Drives tessaly-server with the official JavaScript client of the hosted
// backend, unchanged: if this passes, clients written by others can talk to
// the stand-in. Usage: node compat.mjs PATH/TO/tessaly-server
// Exit codes: 0 passed, 1 failed, 77 skipped (client library not installed).

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const SKIP = 77;
let createClient;
try {
  ({ createClient } = await import('@supabase/supabase-js'));
} catch {
  console.log('SKIPPED: @supabase/supabase-js is not installed in tests/server/compat ' +
              '(scripts/setup installs it with npm when the registry is reachable).');
  process.exit(SKIP);
}

const serverBinary = process.argv[2];
if (!serverBinary) {
  console.error('usage: node compat.mjs PATH/TO/tessaly-server');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'tessaly-compat-'));
const dataDir = join(work, 'data');
const globalArgs = ['--data-dir', dataDir, '--client-settings', join(work, 'tessaly.ini')];

function admin(args, input = '') {
  const run = spawnSync(serverBinary, [...globalArgs, ...args], { input, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`tessaly-server ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout.trim();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startServer(port) {
  const child = spawn(serverBinary, [...globalArgs, '--quiet', '--port', String(port)], {
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(`${url}/rest/v1/app_content`);
      return { child, url };
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  child.kill();
  throw new Error('tessaly-server did not start');
}

function clientFor(url, anonKey) {
  return createClient(url, anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
}

async function run(url, anonKey) {
  const alice = clientFor(url, anonKey);
  const bob = clientFor(url, anonKey);

  // Sign-in: a wrong password is an AuthApiError with its code.
  const wrong = await alice.auth.signInWithPassword({ email: 'alice@example.com', password: 'nope-nope' });
  assert.equal(wrong.data.session, null);
  assert.equal(wrong.error?.status, 400);
  assert.equal(wrong.error?.code, 'invalid_credentials');
  assert.equal(wrong.error?.message, 'Invalid login credentials');

  const signedIn = await alice.auth.signInWithPassword({ email: 'alice@example.com', password: 'alice-secret' });
  assert.equal(signedIn.error, null, signedIn.error?.message);
  const aliceId = signedIn.data.user.id;
  assert.ok(signedIn.data.session.access_token);
  const bobSignIn = await bob.auth.signInWithPassword({ email: 'bob@example.com', password: 'bob-secret' });
  assert.equal(bobSignIn.error, null);
  const bobId = bobSignIn.data.user.id;

  const user = await alice.auth.getUser();
  assert.equal(user.data.user?.email, 'alice@example.com');

  // Terms: newest version, zero or one row; acceptance insert.
  const terms = await alice.from('license_agreements').select('*')
    .order('version_number', { ascending: false, nullsFirst: false }).limit(1).maybeSingle();
  assert.equal(terms.error, null, terms.error?.message);
  assert.equal(terms.data.version_number, 2);
  const accepted = await alice.from('user_eula_acceptances').insert({ user_id: aliceId, agreement_version: 2 });
  assert.equal(accepted.error, null, accepted.error?.message);
  const forged = await alice.from('user_eula_acceptances').insert({ user_id: bobId, agreement_version: 2 });
  assert.equal(forged.error?.code, '42501');

  // Feedback board: insert, vote, read with embedded votes, newest first.
  const first = await alice.from('feedback_posts')
    .insert({ user_id: aliceId, title: 'First', description: 'one', category: 'bug' }).select().single();
  assert.equal(first.error, null, first.error?.message);
  const second = await bob.from('feedback_posts')
    .insert({ user_id: bobId, title: 'Second', description: 'two', category: 'feature' }).select().single();
  assert.equal(second.error, null, second.error?.message);
  const vote = await alice.from('feedback_votes').insert({ post_id: first.data.id, user_id: aliceId });
  assert.equal(vote.error, null, vote.error?.message);
  const duplicate = await alice.from('feedback_votes').insert({ post_id: first.data.id, user_id: aliceId });
  assert.equal(duplicate.error?.code, '23505');

  const board = await bob.from('feedback_posts').select('*, feedback_votes(user_id)')
    .order('created_at', { ascending: false, nullsFirst: false });
  assert.equal(board.error, null, board.error?.message);
  assert.deepEqual(board.data.map((p) => p.title), ['Second', 'First']);
  assert.deepEqual(board.data[1].feedback_votes, [{ user_id: aliceId }]);
  assert.deepEqual(board.data[0].feedback_votes, []);

  // Deleting: someone else's vote matches nothing, one's own goes.
  const bobTries = await bob.from('feedback_votes').delete().eq('post_id', first.data.id).eq('user_id', aliceId);
  assert.equal(bobTries.error, null);
  const aliceDeletes = await alice.from('feedback_votes').delete()
    .eq('post_id', first.data.id).eq('user_id', aliceId);
  assert.equal(aliceDeletes.error, null, aliceDeletes.error?.message);
  const votesLeft = await alice.from('feedback_votes').select('*');
  assert.deepEqual(votesLeft.data, []);

  // Exactly one row: the about text, and the error when it is missing.
  const about = await alice.from('app_content').select('content').eq('key', 'about_me').single();
  assert.equal(about.data?.content, 'About Tessaly\n');
  const missing = await alice.from('app_content').select('content').eq('key', 'nothing').single();
  assert.equal(missing.error?.code, 'PGRST116');

  // Logs, also without a session.
  const anonymous = clientFor(url, anonKey);
  const log = await anonymous.from('system_logs')
    .insert({ user_id: null, platform: 'linux', layer: 'client', severity: 'INFO', message: 'compat' });
  assert.equal(log.error, null, log.error?.message);

  // Session life: refresh rotates, password change, sign-out.
  const refreshed = await alice.auth.refreshSession();
  assert.equal(refreshed.error, null, refreshed.error?.message);
  assert.notEqual(refreshed.data.session.refresh_token, signedIn.data.session.refresh_token);
  const weak = await alice.auth.updateUser({ password: '123' });
  assert.equal(weak.error?.code, 'weak_password');
  const changed = await alice.auth.updateUser({ password: 'alice-secret-2' });
  assert.equal(changed.error, null, changed.error?.message);
  const signOut = await alice.auth.signOut();
  assert.equal(signOut.error, null, signOut.error?.message);
  const again = await alice.auth.signInWithPassword({ email: 'alice@example.com', password: 'alice-secret-2' });
  assert.equal(again.error, null, again.error?.message);
}

let server;
let exitCode = 0;
try {
  admin(['user', 'add', 'alice@example.com'], 'alice-secret\n');
  admin(['user', 'add', 'bob@example.com'], 'bob-secret\n');
  writeFileSync(join(work, 'terms1.md'), 'Terms one');
  writeFileSync(join(work, 'terms2.md'), 'Terms two');
  writeFileSync(join(work, 'about.md'), 'About Tessaly\n');
  admin(['terms', 'publish', join(work, 'terms1.md'), '--version', '1', '--title', 'Terms 1']);
  admin(['terms', 'publish', join(work, 'terms2.md'), '--version', '2', '--title', 'Terms 2']);
  admin(['content', 'set', 'about_me', join(work, 'about.md')]);
  const anonKey = admin(['anon-key']);
  server = await startServer(await freePort());
  await run(server.url, anonKey);
  console.log('supabase-js talks to tessaly-server: sign-in, select with embedding, insert, delete, refresh, sign-out');
} catch (error) {
  console.error('FAILED:', error);
  exitCode = 1;
} finally {
  server?.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode);
