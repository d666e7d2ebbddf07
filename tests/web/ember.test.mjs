// quon-host serve's Ember+ provider as a consumer written by others sees
// it: emberplus-connection walks the wall's tree, follows a display while
// the router changes, and writes an override that reaches the TSL screen.
// The system is two instances on a fake Videohub on loopback; the wall's
// UMD output goes to a socket of the test's, which reads the TSL 5 packets.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { EmberClient, Model } from 'emberplus-connection';

const { ElementType, ParameterAccess, ParameterType } = Model;

const hostPath = process.env.QUON_HOST;
const fakeRouterPath = process.env.QUON_FAKE_ROUTER;
const guard = { timeout: 120000 };  // against hangs only
const waitMs = 20000;               // likewise

// A program whose output is kept, line by line, for waits and failure
// messages: `lines` has both streams, `out` its standard output alone.
class Program {
  constructor(path, args, environment) {
    this.process = spawn(path, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...environment } });
    this.lines = [];
    this.exited = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => resolve({ code, signal }));
      this.process.on('error', (error) => {
        this.lines.push(`${path}: ${error.message}`);
        this.failed = true;
        resolve({ code: null, signal: null });
      });
    });
    this.out = [];
    this.process.stdin.on('error', () => {});  // an early exit is reported by the waits
    createInterface({ input: this.process.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.out.push(line);
    });
    createInterface({ input: this.process.stderr }).on('line', (line) => this.lines.push(line));
  }

  send(line) { this.process.stdin.write(line + '\n'); }

  get running() { return !this.failed && this.process.exitCode === null && this.process.signalCode === null; }

  get transcript() { return this.lines.join('\n'); }
}

const cleanups = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()();
});

// Until `check` is true, or fail saying `what`; at once if `program` ends.
async function until(check, what, program) {
  const end = Date.now() + waitMs;
  while (!check()) {
    if (program && !program.running)
      assert.fail(`${what}: it ended (${program.process.exitCode ?? program.process.signalCode})`);
    if (Date.now() >= end) assert.fail(what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A test's body on a system of its own (startSystem's `options`); a
// failure carries what serve said.
function onSystem(body, options) {
  return async () => {
    const system = await startSystem(options);
    try {
      await body(system);
    } catch (error) {
      error.message += `\n--- serve:\n${system.host.transcript}`;
      throw error;
    }
  };
}

// The messages of every TSL 5 packet received, in order: { index, text }.
// A packet: PBC, VER, FLAGS, SCREEN, then each message's INDEX, CONTROL,
// LENGTH and text, all 16-bit numbers little-endian.
function readTsl5(packet, into) {
  let at = 6;
  while (at + 6 <= packet.length) {
    const length = packet.readUInt16LE(at + 4);
    into.push({ index: packet.readUInt16LE(at), text: packet.subarray(at + 6, at + 6 + length).toString('latin1') });
    at += 6 + length;
  }
}

// The fake router, the system's files, a TSL screen and serve with a wall
// of MON1 (instance a, destination 1) and MON2 (b, destination 2), whose
// [ember] takes `ember` lines. Resolves once both screens show their
// routes and the provider has said where it is.
async function startSystem({ ember = ['control_from = ["127.0.0.1"]'] } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'quon-ember-test-'));
  cleanups.push(() => rmSync(root, { recursive: true, force: true }));

  const router = new Program(fakeRouterPath, ['videohub', '--sources', '16', '--destinations', '16']);
  cleanups.push(async () => { if (router.running) { router.process.kill(); await router.exited; } });
  await until(() => router.out.length > 0 || !router.running, 'the fake router said no port');
  const routerPort = Number(router.out[0]);
  assert.ok(routerPort > 0, `the fake router's first line: ${router.transcript}`);

  const screen = createSocket('udp4');
  cleanups.push(() => new Promise((resolve) => screen.close(resolve)));
  const shown = [];
  screen.on('message', (packet) => readTsl5(packet, shown));
  await new Promise((resolve) => screen.bind(0, '127.0.0.1', resolve));

  const system = join(root, 'vx', 'main', 'config', 'system');
  mkdirSync(system, { recursive: true });
  writeFileSync(join(system, 'dev_001.ini'), ['[Router]', 'Name=Fake', 'Protocol=videohub',
    `Address=127.0.0.1:${routerPort}`, 'RetryFirst=100', 'RetryCap=500', 'KeepAlive=200', 'KeepAliveWait=3000',
    'Silence=3000', '[Database]', 'DatabaseSize_0=16', 'DatabaseSize_1=16', ''].join('\n'));
  writeFileSync(join(system, 'instances.ini'), '[Instances]\na=1 1\nb=1 2\n');
  const wall = join(root, 'wall.toml');
  writeFileSync(wall, ['[ember]', 'listen = "127.0.0.1:0"', ...ember, 'interval = "20ms"', '',
    '[umd]', `to = "tsl5+udp://127.0.0.1:${screen.address().port}"`, 'refresh = "0s"', '',
    '[[display]]', 'name = "MON1"', 'instance = "a"', 'umd = { index = 1 }', '',
    '[[display]]', 'name = "MON2"', 'instance = "b"', 'umd = { index = 2 }', ''].join('\n'));

  const host = new Program(hostPath, ['serve', wall], { VX_ROOT: join(root, 'vx'), VX_SYSTEM: 'main' });
  cleanups.push(async () => { if (host.running) { host.process.kill('SIGKILL'); await host.exited; } });
  const it = { router, host, shown };
  it.showing = (index, text) => shown.some((m) => m.index === index && m.text === text);
  const said = /^(?:\S+ )?quon-host: the Ember\+ provider is at 127\.0\.0\.1:(\d+)$/;
  try {
    await until(() => it.showing(1, 'Input 1') && it.showing(2, 'Input 2'), 'the screens never showed their routes',
      host);
    await until(() => host.lines.some((line) => said.test(line)), 'serve never said where its Ember+ provider is',
      host);
  } catch (error) {
    error.message += `\n--- serve:\n${host.transcript}\n--- the fake router:\n${router.transcript}`;
    throw error;
  }
  it.screenPort = screen.address().port;
  it.emberPort = Number(host.lines.map((line) => said.exec(line)).find(Boolean)[1]);
  return it;
}

// A consumer connected to the provider; what the library reports as wrong
// in the provider's bytes is kept in `complaints`.
async function connect(system) {
  const client = new EmberClient('127.0.0.1', system.emberPort, waitMs);
  const complaints = [];
  client.on('error', (error) => complaints.push(`error: ${error.stack ?? error}`));
  client.on('warn', (warning) => complaints.push(`warning: ${warning.stack ?? warning}`));
  cleanups.push(() => client.discard());
  assert.equal(await client.connect(), undefined);
  return { client, complaints };
}

// The children of a node of the library's tree by number, each as
// [identifier, type, value, access] for a parameter, [identifier,
// description] for a node.
function describe(node) {
  return Object.fromEntries(Object.values(node.children ?? {}).map((child) => {
    const c = child.contents;
    return [child.number, c.type === ElementType.Parameter ? [c.identifier, c.parameterType, c.value, c.access]
      : [c.identifier, c.description]];
  }));
}

async function stop(system) {
  system.host.process.kill('SIGTERM');
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve('still running'), waitMs); });
  const ended = await Promise.race([system.host.exited, late]);
  clearTimeout(timer);
  assert.deepEqual(ended, { code: 0, signal: null });
}

const R = ParameterAccess.Read;
const RW = ParameterAccess.ReadWrite;
const { String: S, Integer: I, Boolean: B, Enum: E } = ParameterType;

test('a consumer walks the whole tree: the host, its displays with their state, the router, the line-up',
  guard, onSystem(async (system) => {
    const { client, complaints } = await connect(system);
    await client.expand(client.tree);

    assert.deepEqual(Object.keys(client.tree), ['1']);
    const top = client.tree[1];
    assert.equal(top.contents.identifier, 'quon-host');
    assert.deepEqual(describe(top), {
      1: ['role', S, 'active', R],
      2: ['displays', undefined],
      3: ['routers', undefined],
      4: ['receivers', 'the TSL screens and multiviewers'],
      5: ['tallyInputs', 'the vision mixers\' tally'],
      6: ['lineup', undefined],
    });
    const displays = top.children[2];
    assert.deepEqual(describe(displays), { 1: ['MON1', 'MON1'], 2: ['MON2', 'MON2'] });
    const mon1 = describe(displays.children[1]);
    assert.deepEqual(mon1, {
      1: ['name', S, 'MON1', R],
      2: ['text', S, 'Input 1', R],
      3: ['source', I, 1, R],
      4: ['sourceName', S, 'Input 1', R],
      5: ['router', I, 1, R],
      6: ['destination', I, 1, R],
      7: ['left', E, 0, R],
      8: ['centre', E, 0, R],
      9: ['right', E, 0, R],
      10: ['tally', E, 0, R],
      11: ['onAir', B, false, R],
      12: ['iso', B, false, R],
      13: ['marked', S, '', R],
      14: ['why', S, '', R],
      15: ['screens', S, mon1[15][2], R],  // its state, after the address, moves on its own
      16: ['routerAnswers', B, true, R],
      17: ['problem', S, '', R],
      18: ['override', S, '', RW],
      19: ['identify', B, false, RW],
      20: ['tslIndex', I, 1, R],
    });
    assert.ok(mon1[15][2].startsWith(`tsl5+udp://127.0.0.1:${system.screenPort} `), mon1[15][2]);
    const mon2 = describe(displays.children[2]);
    assert.deepEqual([mon2[1], mon2[2], mon2[6], mon2[20]], [['name', S, 'MON2', R], ['text', S, 'Input 2', R],
      ['destination', I, 2, R], ['tslIndex', I, 2, R]]);
    const enumeration = (node, number) => node.children[number].contents.enumeration.split('\n');
    assert.deepEqual(enumeration(displays.children[1], 7), ['off', 'red', 'green', 'amber']);
    assert.deepEqual(enumeration(displays.children[1], 10), ['off', 'preview', 'hot', 'program']);

    assert.deepEqual(describe(top.children[3]), { 1: ['router_1', 'Fake'] });
    const router1 = describe(top.children[3].children[1]);
    assert.deepEqual(Object.values(router1).map(([identifier]) => identifier),
      ['number', 'name', 'protocol', 'state', 'up', 'size', 'detail', 'missing']);
    assert.deepEqual([router1[1], router1[2], router1[3], router1[5]], [['number', I, 1, R], ['name', S, 'Fake', R],
      ['protocol', S, 'videohub', R], ['up', B, true, R]]);

    const lineup = top.children[6];
    assert.deepEqual(describe(lineup), {
      1: ['mode', E, 0, RW],
      2: ['seconds', I, 30, RW],
      3: ['displays', I, 0, R],
      4: ['until', S, '', R],
    });
    assert.deepEqual(enumeration(lineup, 1), ['none', 'lamps', 'name']);
    const seconds = lineup.children[2].contents;
    assert.deepEqual([seconds.minimum, seconds.maximum], [1, 3600]);

    assert.deepEqual(complaints, []);
    await client.disconnect();
    await stop(system);
  }));

test('a consumer follows a display through a route and a rename, and its override reaches the screen', guard,
  onSystem(async (system) => {
    const { client, complaints } = await connect(system);
    await until(() => system.host.out.some((line) =>
      /ember\+: consumer 127\.0\.0\.1:\d+ connected, may control$/.test(line)), 'no consumer was logged', system.host);

    await (await client.getDirectory(client.tree)).response;
    const mon1 = await client.getElementByPath('quon-host.displays.MON1');
    assert.ok(mon1, 'no MON1 under quon-host.displays');
    await (await client.getDirectory(mon1)).response;
    const parameter = (identifier) => Object.values(mon1.children).find((c) => c.contents.identifier === identifier);
    assert.equal(parameter('text').contents.value, 'Input 1');

    // Each value the library reports for these, in order.
    const seen = { text: [], sourceName: [] };
    for (const identifier of Object.keys(seen))
      await client.subscribe(parameter(identifier), (node) => seen[identifier].push(node.contents.value));

    system.router.send('route 1 5');
    await until(() => seen.text.at(-1) === 'Input 5', `text never became Input 5: ${seen.text}`, system.host);
    await until(() => parameter('source').contents.value === 5, 'source never became 5', system.host);
    system.router.send('label in 5 CAM 5');
    await until(() => seen.text.at(-1) === 'CAM 5' && seen.sourceName.at(-1) === 'CAM 5',
      `the rename never came: text ${seen.text}, sourceName ${seen.sourceName}`, system.host);
    assert.ok(seen.text.every((text) => ['Input 1', 'Input 5', 'CAM 5'].includes(text)), `text took ${seen.text}`);
    const mon2 = await client.getElementByPath('quon-host.displays.MON2.text');
    assert.equal(mon2.contents.value, 'Input 2', 'MON2 took MON1\'s route');

    const written = await client.setValue(parameter('override'), 'STUDIO A');
    assert.equal((await written.response).contents.value, 'STUDIO A');
    await until(() => system.showing(1, 'STUDIO A'), 'the screen never showed STUDIO A', system.host);
    await until(() => seen.text.at(-1) === 'STUDIO A', `text never became STUDIO A: ${seen.text}`, system.host);
    await until(() => system.host.out.some((line) => line.endsWith('ember+: display MON1: override "STUDIO A"')),
      'the override was not logged', system.host);
    assert.ok(!system.showing(2, 'STUDIO A'), 'MON2 showed MON1\'s override');

    const shownBefore = system.shown.length;
    const cleared = await client.setValue(parameter('override'), '');
    assert.equal((await cleared.response).contents.value, '');
    await until(() => system.shown.slice(shownBefore).some((m) => m.index === 1 && m.text === 'CAM 5'),
      'the screen never went back to CAM 5', system.host);
    await until(() => seen.text.at(-1) === 'CAM 5', `text never went back to CAM 5: ${seen.text}`, system.host);

    assert.deepEqual(complaints, []);
    await client.disconnect();
    await stop(system);
  }));

// The library asks for a parameter's directory, or subscribes to it, with
// the parameter as it last saw it, value and all: that is a question, not a
// write of what it remembers over what another has set since.
test('a consumer that asks again for an override it has stopped following leaves it as another set it', guard,
  onSystem(async (system) => {
    const { client: first, complaints } = await connect(system);
    await (await first.getDirectory(first.tree)).response;
    const mon1 = await first.getElementByPath('quon-host.displays.MON1');
    await (await first.getDirectory(mon1)).response;
    assert.equal(Object.values(mon1.children).find((c) => c.contents.identifier === 'override').contents.value, '');
    await first.unsubscribe(mon1);
    // Answered once the provider has taken the unsubscribe, sent before it.
    assert.ok(await first.getElementByPath('quon-host.routers.router_1'));

    const { client: second, complaints: secondComplaints } = await connect(system);
    await (await second.getDirectory(second.tree)).response;
    const override = await second.getElementByPath('quon-host.displays.MON1.override');
    assert.equal((await (await second.setValue(override, 'STUDIO B')).response).contents.value, 'STUDIO B');
    await until(() => system.showing(1, 'STUDIO B'), 'the screen never showed STUDIO B', system.host);

    // The subscribe carries the '' the first consumer last saw.
    const remembered = Object.values(mon1.children).find((c) => c.contents.identifier === 'override');
    await first.subscribe(remembered);
    await (await first.getDirectory(mon1)).response;
    assert.equal(remembered.contents.value, 'STUDIO B');
    assert.ok(!system.host.out.some((line) => line.endsWith('ember+: display MON1: override cleared')),
      'a subscribe cleared the override');
    assert.ok(system.showing(1, 'STUDIO B'));
    assert.deepEqual([...complaints, ...secondComplaints], []);
    await first.disconnect();
    await second.disconnect();
    await stop(system);
  }));

test('a consumer from an address that may not control reads the wall, and its writes are refused', guard,
  onSystem(async (system) => {
    const { client, complaints } = await connect(system);
    await until(() => system.host.out.some((line) =>
      /ember\+: consumer 127\.0\.0\.1:\d+ connected, reads only$/.test(line)), 'no consumer was logged', system.host);
    await (await client.getDirectory(client.tree)).response;
    const mon1 = await client.getElementByPath('quon-host.displays.MON1');
    await (await client.getDirectory(mon1)).response;
    const override = Object.values(mon1.children).find((c) => c.contents.identifier === 'override');
    assert.deepEqual([override.contents.value, override.contents.access], ['', R]);

    assert.equal((await (await client.setValue(override, 'STUDIO A')).response).contents.value, '');
    await until(() => system.host.out.some((line) => line.endsWith(
      'a write to 1.2.1.18 (override) refused: this consumer\'s address may not control the wall')),
    'the refusal was not logged', system.host);
    assert.ok(!system.showing(1, 'STUDIO A'), 'a refused override reached the screen');
    assert.deepEqual(complaints, []);
    await client.disconnect();
    await stop(system);
  }, { ember: ['control_from = ["127.0.0.2"]'] }));
