// A small stand-in for the Tavimor server, so that a build tree can be run
// without the real one: it listens on 127.0.0.1 at PORT and serves one page.
'use strict';
const http = require('http');

const port = Number(process.env.PORT || 3000);
const rows = ['PORT', 'DATA_DIR', 'NODE_BIN', 'PYTHON_BIN', 'PDFTOPPM_BIN', 'AUDIVERIS_BIN']
  .map((name) => `<tr><th>${name}</th><td>${escape(process.env[name] || '')}</td></tr>`)
  .join('');

function escape(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tavimor</title>
<style>
  html, body { margin: 0; height: 100%; background: #1a1a2e; color: #eee; font-family: sans-serif; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center; }
  table { border-collapse: collapse; opacity: 0.85; }
  th, td { text-align: left; padding: 0.2rem 0.8rem; }
</style></head>
<body><h1>Tavimor demo server</h1><p>The desktop program started this server and shows its page.</p>
<table>${rows}</table></body></html>`;

http
  .createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  })
  .listen(port, '127.0.0.1', () => console.log(`demo server listening on 127.0.0.1:${port}`));
