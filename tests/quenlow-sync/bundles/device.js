// One device of the two-device sync tests: the application side of
// QuenlowSync, as the application uses it, steered by launch options.
//
// Options (all text):
//   container    the cloud container id passed to start
//   records      JSON list of the record dictionaries this device's
//                application holds; they are queued whenever the module asks
//                for a full upload, and at once when queue is "1"
//   queue        "1": queue the records right after start (a local edit)
//   kick         "1": sync now after start, again until the wait is over
//   hang         "1": after queueing, wait to be killed
//   waitAcks     exit once this many acknowledgements came in
//   waitInbound  exit once this many inbound records came in
//   waitSettled  exit once acknowledgements and inbound records together
//                come to this many (a record the server already held comes
//                back as inbound instead of being acknowledged)
//   waitEvents   exit once this many full-upload requests and account
//                statuses came in
//
// Lines printed: "started", "queued" (once the records of queue "1" are
// queued), "event <name> <body>" for the account
// and error statuses, and last "result <json>" before exit(0). A failed
// module call prints "failed <what>: <code> <message>" and exits 1.
const sync = NativeModules.QuenlowSync;

AppRegistry.registerApp('main', (options) => {
  const own = JSON.parse(options.records || '[]');
  const waitAcks = Number(options.waitAcks || 0);
  const waitInbound = Number(options.waitInbound || 0);
  const waitSettled = Number(options.waitSettled || 0);
  const waitEvents = Number(options.waitEvents || 0);
  // `order`: the full-upload requests and account statuses as they arrived.
  const result = {acks: [], inbound: [], reuploads: 0, order: [], syncErrors: [], kicks: 0};
  let finished = false;

  const fail = (what) => (e) => {
    console.log(`failed ${what}: ${e.code} ${e.message}`);
    exit(1);
  };
  const done = () =>
    result.acks.length >= waitAcks &&
    result.inbound.length >= waitInbound &&
    result.acks.length + result.inbound.length >= waitSettled &&
    result.order.length >= waitEvents &&
    (options.kick !== '1' || result.kicks > 0);
  const finishIfDone = () => {
    if (finished || options.hang === '1' || !done()) return;
    finished = true;
    console.log(`result ${JSON.stringify(result)}`);
    exit(0);
  };

  sync.addListener('onSaved', (e) => {
    result.acks.push(...e.acks);
    finishIfDone();
  });
  sync.addListener('onInbound', (e) => {
    result.inbound.push(...e.records);
    finishIfDone();
  });
  sync.addListener('onFullReuploadNeeded', () => {
    result.reuploads += 1;
    result.order.push('onFullReuploadNeeded');
    finishIfDone();
    if (own.length > 0) sync.queueUpserts(own).catch(fail('queueUpserts'));
  });
  sync.addListener('onAccountStatus', (e) => {
    console.log(`event onAccountStatus ${JSON.stringify(e)}`);
    result.order.push(`onAccountStatus ${e.status}`);
    finishIfDone();
  });
  sync.addListener('onSyncStatus', (e) => {
    if (e.phase === 'error') result.syncErrors.push(e);
  });

  const kick = () => {
    if (finished) return;
    sync.kickSync()
      .then(() => {
        result.kicks += 1;
        finishIfDone();
        if (!finished) setTimeout(kick, 100);
      })
      .catch(fail('kickSync'));
  };

  sync.start(options.container)
    .then(() => {
      console.log('started');
      return options.queue === '1' ? sync.queueUpserts(own) : null;
    })
    .then(() => {
      if (options.queue === '1') console.log('queued');
      if (options.hang === '1') return;
      if (options.kick === '1') kick();
      finishIfDone();
    })
    .catch(fail('start'));
});
