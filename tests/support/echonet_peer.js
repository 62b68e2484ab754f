'use strict';
// The independent ECHONET Lite peer of the echonet suites, on the npm package echonet-lite.
//   node echonet_peer.js <install dir> decode
//     reads frames as hex text, one a line, from standard input and prints EL.parseBytes of
//     each as one JSON line ("null" for a frame the library refuses)
//   node echonet_peer.js <install dir> node [option...]
//     runs a node on UDP 3610 and the multicast group, prints "ready" once it listens, then one
//     JSON line {address, port, els} for every frame it gets (with "node": 2 for the second
//     node). The library answers requests to its node profile; the node answers Get, SetC and
//     SetI to its device objects from the values below. SIGTERM stops it. Options:
//       --objects=plant      a PV unit 027901, a storage battery 027d01 and a smart meter
//                            028801 (default: one controller 05ff01)
//       --meterunit=HH       the smart meter's unit byte (0xe1) instead of 02
//       --instances=N        N PV units 027901.. instead; past 84 the instance list S holds
//                            the first 84 and the node answers INF_REQ of d5 with all of them
//       --silent             answers nothing
//       --twice              answers every Get twice
//       --sna                refuses every write (SetC_SNA echoing the request)
//       --chatter            sends an INF of a PV unit to the group every 100 ms
//       --second=ADDRESS     a second node on ADDRESS (an address of this namespace) with one
//                            smart meter 028802; it answers a search at once, the first node
//                            200 ms later
const path = require('path');
const fs = require('fs');
const dgram = require('dgram');

const [dir, mode, ...rest] = process.argv.slice(2);
const EL = require(path.join(dir, 'node_modules', 'echonet-lite'));

const options = {};
for (const arg of rest) {
  const m = /^--([a-z]+)(?:=(.*))?$/.exec(arg);
  if (!m) {
    console.error('unknown option ' + arg);
    process.exit(2);
  }
  options[m[1]] = m[2] === undefined ? true : m[2];
}

const text = (s, n) => {
  const b = Buffer.alloc(n);
  b.write(s, 'latin1');
  return [...b];
};
const u16 = (v) => [(v >> 8) & 0xff, v & 0xff];
const u32 = (v) => [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Property map: a list below 16 EPCs, else the bitmap.
const propertyMap = (epcs) => {
  const codes = epcs.map((e) => parseInt(e, 16)).sort((a, b) => a - b);
  if (codes.length < 16) return [codes.length, ...codes];
  const map = [codes.length, ...Array(16).fill(0)];
  for (const c of codes) map[1 + (c & 0x0f)] |= 1 << ((c >> 4) - 8);
  return map;
};

// Values of a device object, with its maps.
const device = (values, settable) => {
  const props = Object.assign({'80': [0x30], '88': [0x42], '82': [0x00, 0x00, 0x4a, 0x00]}, values);
  props['9d'] = propertyMap(['80']);
  props['9e'] = propertyMap(['80', ...settable]);
  props['9f'] = propertyMap([...Object.keys(props), '9f']);
  return props;
};
const identification = (n) => [0xfe, 0x00, 0x0c, 0x2b, ...Array(n - 4).fill(0).map((_, i) => i + 1)];
const pvUnit = (instance) => device({
  '83': identification(17),
  '8a': [0x00, 0x0c, 0x2b],
  '8c': text('PV-MODEL-1', 12),
  '8d': text('PV' + String(instance).padStart(10, '0'), 12),
  'e0': u16(257 + instance),
  'e1': u32(12345),
  'e5': [0x64],
  'f9': [0x00, 0x03],
}, ['e5']);
const battery = () => device({
  '83': identification(12),
  '8a': [0x00, 0x0c, 0x2b],
  '8c': text('BT-MODEL-2', 12),
  '8d': text('BTSERIAL0002', 12),
  'da': [0x42],
  'e2': u32(5000),
  'e4': [80],
}, ['da']);
const meter = (serial) => device({
  '83': identification(17),
  '8a': [0x00, 0x00, 0x16],
  '8c': text('SM-MODEL-3', 12),
  '8d': text(serial, 12),
  'e0': u32(123456),
  'e1': [options.meterunit ? parseInt(options.meterunit, 16) : 0x02],
  'e7': u32(1500),
}, []);

const details = {};
let listed;  // the objects the library's node profile lists
if (options.instances) {
  const count = parseInt(options.instances, 10);
  for (let i = 1; i <= count; i++) details['0279' + i.toString(16).padStart(2, '0')] = pvUnit(i);
  listed = Object.keys(details).slice(0, 84);
} else if (options.objects === 'plant') {
  details['027901'] = pvUnit(1);
  details['027d01'] = battery();
  details['028801'] = meter('SMSERIAL0003');
  listed = Object.keys(details);
} else {
  listed = ['05ff01'];
}
const all = Object.keys(details);

const print = (line) => console.log(JSON.stringify(line));
const report = (node) => (rinfo, els, err) => {
  const line = {address: rinfo.address, port: rinfo.port, els: els || null};
  if (node) line.node = node;
  if (err) line.error = String(err);
  print(line);
};

// The instance notification of every object, at most 84 to an entry.
const instanceNotification = (tid, deoj) => {
  const entries = [];
  for (let i = 0; i < all.length; i += 84) {
    const part = all.slice(i, i + 84);
    const edt = [part.length, ...part.flatMap((eoj) => EL.toHexArray(eoj))];
    entries.push(0xd5, edt.length, ...edt);
  }
  return [0x10, 0x81, ...EL.toHexArray(tid), 0x0e, 0xf0, 0x01, ...EL.toHexArray(deoj), 0x73,
    Math.ceil(all.length / 84), ...entries];
};

const answer = (rinfo, els) => {
  if (options.silent || !els) return;
  if (els.DEOJ.substr(0, 4) === '0ef0') {
    if (els.ESV === EL.INF_REQ && els.DETAILs.d5 === '' && all.length > 84)
      EL.sendArray(rinfo.address, instanceNotification(els.TID, els.SEOJ));
    return;
  }
  if (!details[els.DEOJ]) return;
  if (els.ESV === EL.GET) {
    EL.replyGetDetail(rinfo, els, details);
  } else if (els.ESV === EL.SETC || els.ESV === EL.SETI) {
    // 0xf7 (a maker's write enable) is taken without data.
    const accepting = options.sna ? {} : Object.assign({f7: []}, details[els.DEOJ]);
    EL.replySetDetail(rinfo, els, {[els.DEOJ]: accepting});
    if (!options.sna) {
      for (const epc in els.DETAILs) {
        if (els.DETAILs[epc] !== '' && details[els.DEOJ][epc])
          details[els.DEOJ][epc] = EL.toHexArray(els.DETAILs[epc]);
      }
    }
  }
};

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
  const libraryOptions = {v4: '', ignoreMe: true, autoGetProperties: false, debugMode: false};
  const reply = EL.replyGetDetail;
  if (options.silent) {
    EL.replyGetDetail = async () => {};
    EL.replySetDetail = async () => {};
  } else if (options.twice) {
    EL.replyGetDetail = async (rinfo, els, dev) => {
      await reply(rinfo, els, dev);
      await reply(rinfo, els, dev);
    };
  } else if (options.second) {
    EL.replyGetDetail = async (rinfo, els, dev) => {
      if (els.DEOJ === '0ef001') setTimeout(() => reply(rinfo, els, dev), 200);
      else reply(rinfo, els, dev);
    };
  }

  let second = null;
  const secondDetails = {'028802': meter('SMSERIAL0004')};
  const receive = report();
  const onFrame = (rinfo, els, err) => {
    receive(rinfo, els, err);
    if (err) return;
    // A search: the second node answers it from its own address.
    if (second && els && els.ESV === EL.GET && els.DEOJ === '0ef001' && 'd6' in els.DETAILs) {
      const frame = [0x10, 0x81, ...EL.toHexArray(els.TID), 0x0e, 0xf0, 0x01,
        ...EL.toHexArray(els.SEOJ), 0x72, 1, 0xd6, 4, 1, 0x02, 0x88, 0x02];
      second.send(Buffer.from(frame), EL.EL_port, rinfo.address);
    }
    answer(rinfo, els);
  };

  EL.initialize(listed, onFrame, 4, libraryOptions).then((sock) => {
    if (all.length > 84) {
      EL.Node_details.d3 = [0x00, 0x00, all.length];
      EL.Node_details.d6 = [all.length, ...listed.flatMap((eoj) => EL.toHexArray(eoj))];
    }
    if (options.chatter) {
      setInterval(() => {
        EL.sendOPC1(EL.EL_Multi, [0x02, 0x79, 0x01], [0x05, 0xff, 0x01], 0x73, 0xe0, [0x01, 0xf4]);
      }, 100);
    }
    const listening = [sock];
    if (options.second) {
      second = dgram.createSocket({type: 'udp4', reuseAddr: true});
      const secondReport = report(2);
      second.on('message', (msg, rinfo) => {
        let els = null;
        try {
          els = EL.parseBytes(msg);
        } catch (e) {
          secondReport(rinfo, null, e);
          return;
        }
        secondReport(rinfo, els);
        if (els && els.ESV === EL.GET && secondDetails[els.DEOJ]) {
          const props = [];
          for (const epc in els.DETAILs) {
            const value = secondDetails[els.DEOJ][epc];
            props.push(parseInt(epc, 16), ...(value ? [value.length, ...value] : [0]));
          }
          const frame = [0x10, 0x81, ...EL.toHexArray(els.TID), ...EL.toHexArray(els.DEOJ),
            ...EL.toHexArray(els.SEOJ), 0x72, Object.keys(els.DETAILs).length, ...props];
          second.send(Buffer.from(frame), EL.EL_port, rinfo.address);
        }
      });
      second.bind({address: options.second, port: EL.EL_port});
      listening.push(second);
    }
    // The membership is added when the bind completes; report once every socket is bound.
    const poll = setInterval(() => {
      try {
        listening.forEach((s) => s.address());
      } catch (e) {
        return;
      }
      clearInterval(poll);
      setImmediate(() => console.log('ready'));
    }, 10);
  });
  process.on('SIGTERM', () => {
    EL.release();
    if (second) second.close();
    process.exit(0);
  });
} else {
  console.error('usage: echonet_peer.js <install dir> decode|node [option...]');
  process.exit(2);
}
