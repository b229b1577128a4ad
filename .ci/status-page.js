// Reads the status page in headless Chromium and checks it against the tool's JSON of the same
// run: node status-page.js MODULES URL JSON LABEL SCREENSHOT [hostile]
// Scripts stay enabled in the browser, so that any script that got into the page would run.
'use strict';
const fs = require('fs');
const [, , modules, url, jsonPath, label, screenshot, mode] = process.argv;
const { chromium } = require(modules + '/playwright-core');

const expected = JSON.parse(fs.readFileSync(jsonPath, 'utf8'));
const failures = [];
function check(ok, what, detail) {
  if (!ok) failures.push(what + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
}
function same(actual, wanted, what) {
  check(JSON.stringify(actual) === JSON.stringify(wanted), what,
    { page: actual, json: wanted });
}

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox'],
  });
  try {
    const origin = new URL(url).origin;
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const outside = [];
    const errors = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(origin + '/') && !r.url().startsWith('data:')) outside.push(r.url());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    const response = await page.goto(url, { waitUntil: 'load' });
    check(response && response.status() === 200, 'the page is served', response && response.status());

    // Rows: one per package, in the JSON's order, with its state and problem count.
    const rows = await page.$$eval('table.packages tbody tr', (trs) => trs.map((tr) => ({
      id: tr.cells[0].innerText.trim(),
      name: tr.cells[1].innerText.trim(),
      state: tr.cells[3].innerText.trim(),
      problems: Number(tr.cells[5].innerText.trim()),
      link: tr.cells[0].querySelector('a').getAttribute('href'),
    })));
    same(rows.map((r) => r.id), expected.packages.map((p) => p.id), 'row ids');
    same(rows.map((r) => r.name), expected.packages.map((p) => p['display-name']), 'names');
    same(rows.map((r) => r.state), expected.packages.map((p) => p.state), 'states');
    same(rows.map((r) => r.problems), expected.packages.map((p) => p.problems.length),
      'problem counts');
    for (const r of rows) {
      const target = await page.$(`article.pkg[id="${r.link.slice(1)}"]`);
      check(target !== null, 'the row of ' + r.id + ' links to its section', r.link);
    }
    // Summary and problems.
    same(Number(await page.innerText('#problem-count .v')), expected['problem-count'],
      'problem count');
    for (const [state, count] of Object.entries(expected.states)) {
      const shown = await page.$eval(`.card[data-state="${state}"] .v`, (e) => e.innerText);
      same(Number(shown), count, 'packages ' + state);
    }
    const problems = await page.$$eval('ul.problems li', (lis) =>
      lis.map((li) => [li.getAttribute('data-id'), li.querySelector('.msg').textContent]));
    const wantedProblems = [];
    for (const [id, list] of Object.entries(expected.problems))
      for (const text of list) wantedProblems.push([id, text]);
    same(problems, wantedProblems, 'problems');

    // The graph: a node per package and per missing requirement, one colour per state.
    if (expected.graph.drawn) {
      const nodes = await page.$$eval('.graph svg g.node', (gs) => gs.map((g) => ({
        id: g.querySelector('title').textContent,
        fill: (g.querySelector('path, polygon') || { getAttribute: () => '' })
          .getAttribute('fill'),
      })));
      same(nodes.map((n) => n.id).sort(), expected.graph.nodes.map((n) => n.id).sort(),
        'graph nodes');
      const edges = new Set(expected.graph.edges.map((e) => e.join('\u0000')));
      same(await page.$$eval('.graph svg g.edge', (gs) => gs.length), edges.size, 'graph edges');
      const fills = {};
      for (const n of nodes) {
        const state = expected.graph.nodes.find((e) => e.id === n.id).state;
        (fills[state] = fills[state] || new Set()).add(n.fill);
      }
      const all = Object.values(fills).map((s) => [...s]);
      check(all.every((f) => f.length === 1), 'one colour per state', all);
      check(new Set(all.map((f) => f[0])).size === all.length, 'a colour of its own per state',
        all);
    } else {
      check((await page.innerText('#no-graph')).includes('apt-get install graphviz'),
        'without Graphviz the page says how to get the graph');
    }

    // The web aliases of installed packages are links the web server answers (a folder without
    // an index and without listings answers 403, a missing alias 404); it may still be
    // rereading the alias file.
    for (const p of expected.packages.filter((q) => q.state !== 'not installed')) {
      for (const w of p.web.filter((e) => e.link)) {
        const shown = await page.$(`article.pkg[data-id="${p.id}"] a[href="${w.link}"]`);
        check(shown !== null, 'the alias ' + w.link + ' of ' + p.id + ' is a link');
        let answer = 0;
        for (let i = 0; i < 50 && (answer === 0 || answer === 404); ++i) {
          if (i) await new Promise((done) => setTimeout(done, 100));
          answer = (await context.request.get(origin + w.link, { maxRedirects: 0 })).status();
        }
        check(answer !== 404 && answer !== 0, 'the web server answers ' + w.link, answer);
      }
    }

    // Nothing ran, nothing came from elsewhere.
    same(await page.evaluate(() => document.scripts.length), 0, 'script elements');
    same(await page.evaluate(() => [typeof window.owned, typeof window.owned2,
      typeof window.owned3]), ['undefined', 'undefined', 'undefined'], 'flags of injected scripts');
    same(await page.evaluate(() => document.images.length), 0, 'img elements');
    same(outside, [], 'requests outside the server');
    same(errors, [], 'page errors');
    if (mode === 'hostile') {
      const text = await page.innerText('body');
      for (const part of ['<script>window.owned=1</script>', '<img src=x onerror="window.owned2=1">',
        '"\'', '<script>window.owned3=1</script>'])
        check(text.includes(part), 'the hostile text shows as text', part);
    }
    await page.screenshot({ path: screenshot, fullPage: true });

    // Without JavaScript and on a narrow screen the page holds the same rows, and nothing is
    // wider than the screen.
    const narrow = await browser.newContext({ viewport: { width: 390, height: 844 },
      javaScriptEnabled: false, deviceScaleFactor: 1 });
    const phone = await narrow.newPage();
    await phone.goto(url, { waitUntil: 'load' });
    same(await phone.$$eval('table.packages tbody tr', (t) => t.length), rows.length,
      'rows without JavaScript');
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 390, 'the narrow page fits the screen', width);
    await phone.screenshot({ path: screenshot.replace(/\.png$/, '-narrow.png'), fullPage: true });
    await narrow.close();
  } finally {
    await browser.close();
  }
}

main().then(() => {
  if (failures.length) {
    console.log(`status page (${label}): ${failures.length} failed check(s)`);
    for (const f of failures) console.log('  ' + f);
    process.exit(1);
  }
  console.log(`status page (${label}): rows, states, problems and graph match the JSON`);
}, (e) => {
  console.log(`status page (${label}): ${e.stack || e}`);
  process.exit(1);
});
