// Parses every case of a URL case file (groups of {input, base?}) with Node's WHATWG URL class and
// prints one JSON array of results in file order: the URL's parts, or {"failure": true}.
'use strict';
const fs = require('fs');

const groups = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = [];
for (const cases of Object.values(groups)) {
  for (const c of cases) {
    try {
      const u = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
      results.push({
        href: u.href, protocol: u.protocol, username: u.username, password: u.password, hostname: u.hostname,
        port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin,
      });
    } catch (e) {
      if (!(e instanceof TypeError)) throw e;
      results.push({ failure: true });
    }
  }
}
process.stdout.write(JSON.stringify(results));
