// Exercises the binding through TestModule. Each check prints "ok <name>" or
// "FAIL <name>: <why>"; the run exits 0 only when every check passed.
const T = NativeModules.TestModule;
const createdBeforeEvaluation = T.created();
let launchOptions;

function expect(condition, why) {
  if (!condition) throw new Error(why);
}

function expectThrows(fn, type, message) {
  try {
    fn();
  } catch (e) {
    expect(e instanceof type, `threw ${e}`);
    expect(e.message === message, `message was "${e.message}"`);
    return;
  }
  throw new Error(`did not throw ${message}`);
}

async function rejectionOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error('resolved');
}

const checks = {
  'a function argument calls back once, on the JavaScript thread, after the call': async () => {
    const calls = [];
    T.callBackLater((...args) => calls.push(args));
    T.dropCallback(() => calls.push('dropped one ran'));
    expect(calls.length === 0, 'called during the call');
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(JSON.stringify(calls) === '[[7,"seven"]]', JSON.stringify(calls));
    expectThrows(() => T.callBackLater(5), TypeError, 'callBackLater argument 0: expected a function');
  },

  'creation actions run before the bundle': () => expect(createdBeforeEvaluation === true, 'onCreate had not run'),

  'main receives the launch options': () => expect(launchOptions && launchOptions.from === 'test', JSON.stringify(launchOptions)),

  'module objects are frozen': () => {
    expect(Object.isFrozen(NativeModules) && Object.isFrozen(T), 'not frozen');
    expect(typeof T.add === 'function' && typeof T.add.bind === 'function', 'not a function');
  },

  'sync call returns directly': () => expect(T.add(2, 3.5) === 5.5, `add gave ${T.add(2, 3.5)}`),

  'values round trip in key order': () => {
    const v = {b: [1, 'two', null, true, {c: -0.5}], a: 'é🎵'};
    const back = T.echo(v);
    expect(JSON.stringify(back) === JSON.stringify(v), JSON.stringify(back));
    expect(T.echo() === undefined, 'a missing argument is undefined');
  },

  'a NUL inside a string reaches the module whole': () => {
    const path = 'song.wav\u0000.m4a';
    const back = T.echo(path);
    expect(back === path && back.length === 13, JSON.stringify(back));
  },

  'lone surrogates become U+FFFD': () => {
    expect(T.echo('a\uD800b') === 'a\uFFFDb', 'high surrogate');
    expect(T.echo('\uDC00') === '\uFFFD', 'low surrogate');
    expect(T.echo({k: ['\uD83C']})['k'][0] === '\uFFFD', 'nested');
  },

  'sync refusal is a TypeError naming the argument': () => {
    expectThrows(() => T.takeInt(NaN), TypeError, 'takeInt argument 0: expected a finite number');
    expectThrows(() => T.takeInt(2 ** 63), TypeError, 'takeInt argument 0: number out of range for an integer');
    expectThrows(() => T.takeInt(), TypeError, 'takeInt argument 0: expected a number');
    expectThrows(() => T.configure({bpm: 'fast'}), TypeError, 'configure argument 0.bpm: expected a number');
    expectThrows(() => T.echo({f: [() => 1]}), TypeError, 'echo argument 0.f[0]: a function cannot be passed');
    expectThrows(() => T.echo(Symbol('s')), TypeError, 'echo argument 0: symbols and BigInts cannot be passed');
    const cycle = {};
    cycle.self = cycle;
    expectThrows(() => T.echo(cycle), TypeError, 'echo argument 0' + '.self'.repeat(65) + ': nested too deeply');
    expect(T.takeInt(-7.9) === -7, 'truncation toward zero');
  },

  'a value of the wrong kind is refused before it is converted': async () => {
    // A sparse array whose every element would be read if it were converted; index 0 tells.
    const sparse = (prefix = []) => {
      const a = [...prefix];
      a.length = 2 ** 24;
      Object.defineProperty(a, prefix.length, {get: () => { touched = true; return 1; }});
      return a;
    };
    let touched = false;
    expectThrows(() => T.takeInt(sparse()), TypeError, 'takeInt argument 0: expected a number');
    expectThrows(() => T.configure({bpm: sparse()}), TypeError, 'configure argument 0.bpm: expected a number');
    expectThrows(() => T.countConfigs(sparse([{bpm: 90}, 'fast'])), TypeError,
                 'countConfigs argument 0[1]: expected an object');
    const e = await rejectionOf(T.asyncInt(sparse()));
    expect(e.code === 'E_ARGUMENT' && e.message === 'asyncInt argument 0: expected a number', e.message);
    expect(!touched, 'the sparse array was converted');
    expect(T.countConfigs([{bpm: 90, extra: sparse()}, {}]) === 2 && !touched, 'an undeclared key was converted');
  },

  'a list key reads no more elements than the record keeps': () => {
    let touched = false;
    const levels = [3, 0.5, 1];
    levels.length = 2 ** 30;  // longer than any array the binding would convert whole
    Object.defineProperty(levels, 3, {get: () => { touched = true; return 1; }});
    const r = T.configure({levels});
    expect(JSON.stringify(r.levels) === '[3,0,1]' && !touched, `${JSON.stringify(r.levels)}, touched ${touched}`);
  },

  'records fill defaults': () => {
    const r = T.configure({bpm: 100, beats: Infinity});
    expect(r.bpm === 100 && r.beats === 4 && r.sound === 'wood', JSON.stringify(r));
  },

  'a native exception is an Error': () => expectThrows(() => T.fail(), Error, 'native failure'),

  'async resolves from another thread': async () => {
    const v = await T.resolveLater({x: [1, 2]});
    expect(v.x[1] === 2, JSON.stringify(v));
  },

  'async refusal rejects with E_ARGUMENT without calling the module': async () => {
    const before = T.asyncCalls();
    const e = await rejectionOf(T.asyncInt(Infinity));
    expect(e instanceof Error && e.code === 'E_ARGUMENT', `${e} code ${e.code}`);
    expect(e.message === 'asyncInt argument 0: expected a finite number', e.message);
    expect(T.asyncCalls() === before, 'the module was called');
    expect((await T.asyncInt(41.5)) === 42 && T.asyncCalls() === before + 1, 'the accepted call');
  },

  'rejections carry code and message': async () => {
    const e = await rejectionOf(T.rejectWith('E_BUSY', 'try later'));
    expect(e instanceof Error && e.code === 'E_BUSY' && e.message === 'try later', `${e} code ${e.code}`);
  },

  'a forgotten promise rejects with E_NOT_SETTLED': async () => {
    const e = await rejectionOf(T.forget());
    expect(e.code === 'E_NOT_SETTLED', `code ${e.code}`);
  },

  'an event from another thread reaches the listener': async () => {
    const body = await new Promise((resolve) => {
      const sub = T.addListener('onPing', (b) => {
        sub.remove();
        resolve(b);
      });
      T.emitLater('onPing', {n: 1, text: 'x\\"y'});
    });
    expect(body.n === 1 && body.text === 'x\\"y', JSON.stringify(body));
  },

  'events arrive in the order they were sent': async () => {
    const seen = [];
    const sub = T.addListener('onPing', (b) => seen.push(b.seq));
    await T.emitBurst(200);
    sub.remove();
    expect(seen.length === 200 && seen.every((s, i) => s === i), seen.join());
  },

  'remove stops delivery': async () => {
    let a = 0;
    let b = 0;
    const first = T.addListener('onPing', () => a++);
    const second = T.addListener('onPing', () => b++);
    await T.emitBurst(1);
    first.remove();
    first.remove();
    await T.emitBurst(1);
    second.remove();
    expect(a === 1 && b === 2, `a=${a} b=${b}`);
  },

  'an undeclared event is a TypeError': () => {
    expectThrows(() => T.addListener('onPong', () => {}), TypeError, 'addListener: "onPong" is not an event of TestModule');
    expectThrows(() => T.addListener('onPing', 5), TypeError, 'addListener: the listener must be a function');
  },

  'timers and microtasks run in order': async () => {
    const order = [];
    const cleared = setTimeout(() => order.push('cleared'), 0);
    clearTimeout(cleared);
    queueMicrotask(() => order.push('micro'));
    const done = new Promise((resolve) => {
      setTimeout((x) => order.push('timeout' + x), 0, '!');
      let n = 0;
      const iv = setInterval(() => {
        order.push('iv');
        if (++n === 3) {
          clearInterval(iv);
          setTimeout(resolve, 5);  // room for a fourth firing, were clearInterval broken
        }
      }, 1);
    });
    order.push('sync');
    await done;
    expect(order.join() === 'sync,micro,timeout!,iv,iv,iv', order.join());
  },
};

AppRegistry.registerApp('main', async (options) => {
  launchOptions = options;
  let failures = 0;
  for (const [name, check] of Object.entries(checks)) {
    try {
      await check();
      console.log(`ok ${name}`);
    } catch (e) {
      failures++;
      console.log(`FAIL ${name}: ${e.message}`);
    }
  }
  exit(failures === 0 ? 0 : 1);
});
