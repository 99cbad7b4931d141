// Opens the program's own web page in headless Chromium while a karaoke song plays and checks that
// it shows that song: its title in the header, and lyric lines taken from the song's lyrics (the
// server's song document). Saves a phone screenshot.
//
//   node page_lyrics.mjs URL SCREENSHOT
// Environment: TOLVA_NODE_MODULES (a node_modules folder holding playwright-core), TOLVA_CHROMIUM.

import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [url, screenshot] = process.argv.slice(2);
if (!url || !screenshot) {
    console.error('usage: page_lyrics.mjs URL SCREENSHOT');
    process.exit(2);
}

async function loadPlaywright() {
    const modules = process.env.TOLVA_NODE_MODULES;
    if (!modules) return import('playwright-core');
    const resolved = createRequire(path.join(path.resolve(modules), 'resolve.cjs')).resolve('playwright-core');
    return import(pathToFileURL(resolved).href);
}

const playwright = await loadPlaywright();
const chromium = playwright.chromium ?? playwright.default?.chromium;
const browser = await chromium.launch({
    executablePath: process.env.TOLVA_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
    timeout: 20000,
});
try {
    const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
    await page.goto(url);
    const song = await (await fetch(new URL('/api/song', url))).json();
    const words = song.lyrics.map((l) => l.text).join('').replace(/\s+/g, ' ');
    if (!song.song || song.lyrics.length === 0) throw new Error('the song document has no title or lyrics');

    await page.waitForFunction((title) => document.getElementById('song').textContent.includes(title), song.song,
                               { timeout: 10000 });
    await page.waitForFunction(() => document.querySelectorAll('#lyrics .lyricLine').length > 0, null,
                               { timeout: 10000 });
    const lines = await page.evaluate(() => [...document.querySelectorAll('#lyrics .lyricLine')]
                                          .map((l) => l.textContent.replace(/\s+/g, ' ').trim())
                                          .filter((t) => t.length > 0));
    const shown = lines.filter((line) => words.includes(line));
    if (shown.length === 0) throw new Error(`no lyric line of the song is shown: ${JSON.stringify(lines.slice(0, 3))}`);
    console.log(`page: "${song.song}", ${lines.length} lyric lines, e.g. "${shown[0]}"`);
    await page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
} finally {
    await browser.close();
}
