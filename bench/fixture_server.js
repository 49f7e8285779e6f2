// The page every contender of bench/startup loads, served on 127.0.0.1 at
// PORT. Once the page has loaded it posts one report to BENCH_REPORT_URL: the
// server's own start times (CLOCK_MONOTONIC nanoseconds, the bench's clock) and
// the page's navigation timing. With BENCH_ORIGIN_ONLY set it prints the time
// node started and exits, which the bench uses to learn what an exec of node
// costs before that time is taken.
'use strict';
const scriptStart = process.hrtime.bigint();
const { performance } = require('perf_hooks');
// performance.now() counts from node's time origin, taken early in its start-up.
const nodeOrigin = scriptStart - BigInt(Math.round(performance.now() * 1e6));

if (process.env.BENCH_ORIGIN_ONLY) {
  process.stdout.write(`${nodeOrigin}\n`);
  process.exit(0);
}

const http = require('http');
const port = Number(process.env.PORT);
const reportUrl = process.env.BENCH_REPORT_URL || '';
const times = { node_origin_ns: String(nodeOrigin), script_start_ns: String(scriptStart) };

// The colours are the screenshot check's: a marker block in the top left
// corner and the background everywhere else.
function page() {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tavimor bench</title>
<style>
  html, body { margin: 0; height: 100%; background: #12ab89; }
  #marker { position: fixed; left: 0; top: 0; width: 160px; height: 100px; background: #e0218a; }
</style></head>
<body><div id="marker"></div>
<script>
  const server = ${JSON.stringify(times)};
  addEventListener('load', () => {
    const navigation = performance.getEntriesByType('navigation')[0];
    const report = {
      server,
      time_origin_ms: performance.timeOrigin,
      load_at_ms: performance.now(),
      navigation: navigation ? navigation.toJSON() : null,
      viewport: [innerWidth, innerHeight],
    };
    fetch(${JSON.stringify(reportUrl)}, { method: 'POST', mode: 'no-cors', body: JSON.stringify(report) });
  });
</script></body></html>`;
}

const server = http.createServer((request, response) => {
  if (request.url !== '/') {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  response.end(page());
});

// BENCH_LISTEN_DELAY_MS stands in for a server with more to load before it listens.
// The listening callback runs right after the socket's listen(), before the
// event loop can accept a connection: that is the bench's "listening" instant.
process.stdout.write('bench server starting\n');
setTimeout(() => server.listen(port, '127.0.0.1', () => {
  times.listening_ns = String(process.hrtime.bigint());
  process.stdout.write(`bench server listening on ${port}\n`);
}), Number(process.env.BENCH_LISTEN_DELAY_MS || 0));
