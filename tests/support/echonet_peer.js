'use strict';
// The independent ECHONET Lite peer of the echonet suites, on the npm package echonet-lite.
//   node echonet_peer.js <install dir> decode
//     reads frames as hex text, one a line, from standard input and prints EL.parseBytes of
//     each as one JSON line ("null" for a frame the library refuses)
//   node echonet_peer.js <install dir> node
//     runs a node with one controller object (05ff01) on UDP 3610 and the multicast group,
//     prints "ready" once it listens, then one JSON line {address, port, els} for every frame
//     it gets; it answers Get requests to its node profile. SIGTERM stops it.
const path = require('path');
const fs = require('fs');

const [dir, mode] = process.argv.slice(2);
const EL = require(path.join(dir, 'node_modules', 'echonet-lite'));

if (mode === 'decode') {
  const lines = fs.readFileSync(0, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l);
  for (const line of lines) {
    let decoded;
    try {
      decoded = EL.parseBytes(Buffer.from(line, 'hex'));
    } catch (e) {
      decoded = {error: String(e)};
    }
    console.log(JSON.stringify(decoded));
  }
} else if (mode === 'node') {
  const options = {v4: '', ignoreMe: true, autoGetProperties: false, debugMode: false};
  const report = (rinfo, els, err) => {
    const line = {address: rinfo.address, port: rinfo.port, els: els || null};
    if (err) line.error = String(err);
    console.log(JSON.stringify(line));
  };
  EL.initialize(['05ff01'], report, 4, options).then((sock) => {
    // The membership is added when the bind completes; report once it did.
    const poll = setInterval(() => {
      try {
        sock.address();
      } catch (e) {
        return;
      }
      clearInterval(poll);
      setImmediate(() => console.log('ready'));
    }, 10);
  });
  process.on('SIGTERM', () => {
    EL.release();
    process.exit(0);
  });
} else {
  console.error('usage: echonet_peer.js <install dir> decode|node');
  process.exit(2);
}
