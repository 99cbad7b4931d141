// Drives the remote page in a real Chromium against the web server fixture (build/web-fixture):
// lyrics, chords, sections, beat, header lines, the control features with and without the key,
// and the offline card when the server goes away and comes back.
//
//   node page_test.mjs --fixture PATH/web-fixture --song PATH/web.mid
//
// Environment: TOLVA_NODE_MODULES (a node_modules folder holding playwright-core), TOLVA_SCREENSHOTS
// (folder for the phone and tablet screenshots, default /tmp/tolva-screens), TOLVA_CHROMIUM
// (browser executable, default /usr/bin/chromium).

import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const KEY = 'st4ge key';
const RED = 'rgb(255, 74, 74)';
const WHITE = 'rgb(255, 255, 255)';
const WAIT_MS = 5000;
const PHONE = { width: 390, height: 844 };
const TABLET = { width: 1024, height: 768 };

const options = parseArguments(process.argv.slice(2));
const screenshotDir = process.env.TOLVA_SCREENSHOTS || '/tmp/tolva-screens';
const startedAt = Date.now();

function parseArguments(list) {
    const result = {};
    for (let i = 0; i < list.length; i += 2) {
        if (!list[i].startsWith('--') || i + 1 >= list.length) fail('usage: page_test.mjs --fixture PATH --song PATH');
        result[list[i].slice(2)] = list[i + 1];
    }
    if (!result.fixture || !result.song) fail('usage: page_test.mjs --fixture PATH --song PATH');
    return result;
}

function fail(message) {
    console.error('FAIL: ' + message);
    process.exit(1);
}

function log(message) {
    console.log(`[${((Date.now() - startedAt) / 1000).toFixed(1)} s] ${message}`);
}

async function loadPlaywright() {
    const modules = process.env.TOLVA_NODE_MODULES;
    if (!modules) return import('playwright-core');
    // Resolving from a file inside the folder finds both FOLDER/playwright-core and
    // FOLDER/node_modules/playwright-core.
    const resolved = createRequire(path.join(path.resolve(modules), 'resolve.cjs')).resolve('playwright-core');
    return import(pathToFileURL(resolved).href);
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// ------------------------------------------------------------------ the server fixture

// Fixture processes still running; none may outlive this test, however it ends.
const liveFixtures = new Set();
process.on('exit', () => { for (const child of liveFixtures) child.kill('SIGKILL'); });
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => fail(`interrupted by ${signal}`));

class Fixture {
    constructor(executable, port, song) {
        this.executable = executable;
        this.port = port;
        this.song = song;
        this.lines = [];
        this.waiters = new Set();
        this.process = null;
        this.exited = null;
    }

    start() {
        const child = spawn(this.executable, ['--port', String(this.port), '--key', KEY, '--dev', this.song],
                            { stdio: ['ignore', 'pipe', 'inherit'] });
        this.process = child;
        liveFixtures.add(child);
        this.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
            liveFixtures.delete(child);
            resolve({ code, signal });
        }));
        let pending = '';
        child.stdout.setEncoding('utf8');
        child.stdout.on('data', (chunk) => {
            pending += chunk;
            let newline;
            while ((newline = pending.indexOf('\n')) >= 0) {
                this.lines.push(pending.slice(0, newline).replace(/\r$/, ''));
                pending = pending.slice(newline + 1);
            }
            for (const waiter of this.waiters) waiter();
        });
        return Promise.race([
            this.waitForLine(`listening ${this.port}`, 10000, 0),
            this.exited.then(({ code, signal }) => {
                throw new Error(`the fixture ended before listening (code ${code}, signal ${signal})`);
            }),
        ]);
    }

    mark() {
        return this.lines.length;
    }

    // Waits for an exact output line written at or after line index `from`.
    waitForLine(line, timeout = WAIT_MS, from = 0) {
        return new Promise((resolve, reject) => {
            const check = () => {
                if (this.lines.slice(from).includes(line)) {
                    finish();
                    resolve();
                }
            };
            const timer = setTimeout(() => {
                finish();
                reject(new Error(`the fixture did not print "${line}" within ${timeout} ms; it printed since: `
                                 + JSON.stringify(this.lines.slice(from))));
            }, timeout);
            const finish = () => {
                clearTimeout(timer);
                this.waiters.delete(check);
            };
            this.waiters.add(check);
            check();
        });
    }

    linesSince(from) {
        return this.lines.slice(from);
    }

    async stop() {
        if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
        this.process.kill('SIGTERM');
        const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
        await this.exited;
        clearTimeout(timer);
    }
}

// ------------------------------------------------------------------ checks

let checks = 0;

async function step(name, body) {
    try {
        await body();
    } catch (error) {
        throw new Error(`${name}: ${error.message}`);
    }
    checks += 1;
    log('ok - ' + name);
}

function expectEqual(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// Waits until `predicate` (run in the page) returns a truthy value and returns it; on time-out the
// error shows what `describe` (run in the page) reports at that moment.
async function eventually(page, what, predicate, arg, describe, timeout = WAIT_MS) {
    try {
        const handle = await page.waitForFunction(predicate, arg, { timeout, polling: 'raf' });
        return await handle.jsonValue();
    } catch (error) {
        let seen = '';
        if (describe) seen = ' (page shows: ' + JSON.stringify(await page.evaluate(describe, arg).catch(() => '?')) + ')';
        throw new Error(`${what} did not happen within ${timeout} ms${seen}`);
    }
}

const textOf = (selector) => () => document.querySelector(selector)?.textContent;

function waitForText(page, selector, expected, timeout = WAIT_MS) {
    return eventually(page, `${selector} reading ${JSON.stringify(expected)}`,
                      ([s, e]) => document.querySelector(s)?.textContent === e, [selector, expected],
                      ([s]) => document.querySelector(s)?.textContent, timeout);
}

// Fill opacity of each beat LED.
function ledAlphas() {
    return [...document.querySelectorAll('#beatLeds .led')].map((led) => {
        const parts = getComputedStyle(led).backgroundColor.replace(/^rgba?\(|\)$/g, '').split(',');
        return parts.length > 3 ? Number(parts[3]) : 1;
    });
}

function lyricColours() {
    const result = {};
    for (const span of document.querySelectorAll('#lyrics .seg')) result[span.textContent] = getComputedStyle(span).color;
    return result;
}

async function isShown(page, selector) {
    return page.locator(selector).first().isVisible();
}

// ------------------------------------------------------------------ the run

async function main() {
    const playwright = await loadPlaywright();
    const chromium = playwright.chromium ?? playwright.default?.chromium;
    if (!chromium) throw new Error('playwright-core does not provide chromium');
    mkdirSync(screenshotDir, { recursive: true });

    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    let fixture = null;
    let browser = null;

    async function command(cmd) {
        const answer = await fetch(`${base}/api/control?cmd=${cmd}&key=${encodeURIComponent(KEY)}`, { method: 'POST' });
        const body = await answer.json();
        if (body.ok !== true) throw new Error(`command ${cmd} was refused: ${JSON.stringify(body)}`);
    }

    async function state() {
        return (await fetch(`${base}/api/state?key=${encodeURIComponent(KEY)}`)).json();
    }

    const pageErrors = [];
    const watch = (page) => page.on('pageerror', (error) => pageErrors.push(String(error)));

    try {
        fixture = new Fixture(options.fixture, port, options.song);
        await fixture.start();
        log(`fixture listening on port ${port}`);
        browser = await chromium.launch({
            executablePath: process.env.TOLVA_CHROMIUM || '/usr/bin/chromium',
            args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
            timeout: 20000,
        });

        const control = await browser.newPage({ viewport: TABLET });
        watch(control);
        const searchRequests = [];
        control.on('request', (req) => { if (req.url().includes('/api/search')) searchRequests.push(req.url()); });
        await control.goto(`${base}/?key=${encodeURIComponent(KEY)}`);

        // ---------------------------------------------------------- what every page shows

        await step('the title shows the song and the time line its length', async () => {
            await waitForText(control, '#song', 'web');
            expectEqual(await control.title(), 'Tolva Studio', 'document title');
            await eventually(control, 'time line "mm:ss / 00:39"',
                             () => /^\d\d:\d\d \/ 00:39$/.test(document.querySelector('#time').textContent),
                             null, textOf('#time'));
        });

        await step('the header shows the next song and the set time left', async () => {
            await waitForText(control, '#nextSong', 'Next: Love You Always');
            const left = await eventually(control, 'set time left line',
                                          () => document.querySelector('#setlistRemaining').textContent.match(/^(\d+):(\d\d) left$/),
                                          null, textOf('#setlistRemaining'));
            // The two songs after the current one last 240 s and 180 s.
            const seconds = Number(left[1]) * 60 + Number(left[2]);
            if (seconds < 420 || seconds > 460) throw new Error(`set time left ${left[0]} is not between 7:00 and 7:40`);
            if (!(await isShown(control, '#nextSong')) || !(await isShown(control, '#setlistRemaining'))) {
                throw new Error('the next song or set time line is hidden');
            }
        });

        await step('sung syllables turn red as the position advances, later ones stay white', async () => {
            // From a pause at 7.6 s ("Hel" at 8 s, "world" at 10 s, "Sing" at 14 s) into playing.
            await command('play');
            await command('seek:7.6');
            await eventually(control, 'nothing red before the first syllable',
                             ([white]) => {
                                 const spans = [...document.querySelectorAll('#lyrics .seg')];
                                 return spans.length === 7 && spans.every((s) => getComputedStyle(s).color === white)
                                     && document.querySelector('#time').textContent.startsWith('00:07');
                             }, [WHITE], lyricColours);
            await command('play');
            const sungUpTo = (index) => eventually(control, `"${['Hel', 'lo', 'bright', 'world'][index]}" turning red`,
                                                   ([red, i]) => {
                                                       const spans = [...document.querySelectorAll('#lyrics .seg')];
                                                       return getComputedStyle(spans[i]).color === red
                                                           && Object.fromEntries(spans.map((s) => [s.textContent, getComputedStyle(s).color]));
                                                   }, [RED, index], lyricColours, 6000);
            const atHello = await sungUpTo(0);
            for (const later of ['world', 'Sing', 'it', 'loud']) expectEqual(atHello[later], WHITE, `"${later}" while "Hel" is sung`);
            const atWorld = await sungUpTo(3);
            for (const sung of ['Hel', 'lo', 'bright']) expectEqual(atWorld[sung], RED, `"${sung}" once "world" is sung`);
            for (const later of ['Sing', 'it', 'loud']) expectEqual(atWorld[later], WHITE, `"${later}" while "world" is sung`);
            const words = await control.evaluate(() => [...document.querySelectorAll('#lyrics .lyricLine')].map((l) => l.textContent));
            expectEqual(words, ['Hello bright world', 'Sing it loud'], 'lyric lines');
        });

        await step('while paused at 15.5 s: lyric lines, chord strip, section and dark beat', async () => {
            await command('play');
            await command('seek:15.5');
            await waitForText(control, '#time', '00:15 / 00:39');
            const colours = await eventually(control, '"it" red and "loud" white',
                                             ([red, white]) => {
                                                 const c = {};
                                                 for (const s of document.querySelectorAll('#lyrics .seg')) c[s.textContent] = getComputedStyle(s).color;
                                                 return c.it === red && c.loud === white && c;
                                             }, [RED, WHITE], lyricColours);
            for (const sung of ['Hel', 'lo', 'bright', 'world', 'Sing']) expectEqual(colours[sung], RED, `"${sung}" at 15.5 s`);

            // The line being sung stands at 30 % of the height once its scroll has ended.
            await eventually(control, 'second lyric line at 30 % of the height',
                             () => {
                                 const viewport = document.querySelector('#lyricsViewport');
                                 const line = document.querySelectorAll('#lyrics .lyricLine')[1];
                                 const offset = line.getBoundingClientRect().top - viewport.getBoundingClientRect().top;
                                 return Math.abs(offset - viewport.clientHeight * 0.3) < 3;
                             }, null, () => document.querySelectorAll('#lyrics .lyricLine')[1].getBoundingClientRect().top, 3000);

            const strip = await control.evaluate(() => {
                const slots = ['currentChord', 'next1', 'next2', 'next3', 'next4'].map((id) => document.getElementById(id));
                const bar = document.getElementById('currentProgress');
                return {
                    labels: slots.map((s) => s.querySelector('.chordLabel').textContent),
                    colours: slots.map((s) => getComputedStyle(s.querySelector('.chordLabel')).color),
                    barShare: bar.getBoundingClientRect().width / slots[0].getBoundingClientRect().width,
                    barsShown: ['currentProgress', 'nextProgress1', 'nextProgress2', 'nextProgress3', 'nextProgress4']
                        .map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
                };
            });
            expectEqual(strip.labels, ['C', 'G', 'C', 'Am', 'F'], 'chord labels');
            expectEqual(strip.colours, [RED, WHITE, WHITE, WHITE, WHITE], 'chord label colours');
            expectEqual(strip.barsShown, [true, true, true, true, true], 'chord bars shown');
            if (Math.abs(strip.barShare - 0.55) > 0.02) throw new Error(`a 2 s chord bar takes ${strip.barShare} of its slot, not 0.55`);
            // 0.5 s of the 2 s chord are left.
            await eventually(control, 'the current chord fill at a quarter of its bar',
                             () => {
                                 const fill = document.getElementById('chordRemaining').getBoundingClientRect().width;
                                 const bar = document.getElementById('currentProgress').getBoundingClientRect().width;
                                 return Math.abs(fill / bar - 0.25) < 0.02;
                             }, null, () => document.getElementById('chordRemaining').style.width);

            expectEqual(await control.evaluate(() => [document.getElementById('sectionCurrentName').textContent,
                                                      document.getElementById('sectionNext').textContent]),
                        ['Verse', 'Chorus'], 'current and next section');
            expectEqual(await control.locator('#sectionCurrentName').innerText(), 'VERSE', 'section name as shown');

            const beat = { signature: await control.locator('#beatSig').textContent(), alphas: await control.evaluate(ledAlphas) };
            expectEqual(beat.signature, '4/4', 'beat signature');
            expectEqual(beat.alphas.length, 4, 'LED count');
            if (beat.alphas.some((a) => a > 0.1)) throw new Error(`a beat LED is lit while paused: ${beat.alphas}`);
        });

        await step('while playing exactly one beat LED is lit and the lit LED moves on', async () => {
            await command('play');
            await eventually(control, 'a lit LED', `(${ledAlphas})().some((alpha) => alpha > 0.2)`, null, ledAlphas);
            const seen = new Set();
            const until = Date.now() + 2000;
            while (Date.now() < until && seen.size < 2) {
                const alphas = await control.evaluate(ledAlphas);
                const lit = alphas.flatMap((alpha, i) => (alpha > 0.2 ? [i] : []));
                if (lit.length !== 1) throw new Error(`not exactly one LED lit while playing: ${alphas}`);
                seen.add(lit[0]);
                await control.waitForTimeout(50);
            }
            if (seen.size < 2) throw new Error(`the lit LED stayed at ${[...seen]} for 2 s at 120 BPM`);
        });

        // ---------------------------------------------------------- control features

        await step('the transport buttons send play, stop and next', async () => {
            if (!(await isShown(control, '#transport'))) throw new Error('the transport is hidden with the key');
            await eventually(control, 'pause label while playing',
                             () => document.getElementById('btnPlay').getAttribute('aria-label') === 'Pauze');
            let from = fixture.mark();
            await control.click('#btnPlay');
            await fixture.waitForLine('command play', WAIT_MS, from);
            await eventually(control, 'play label once paused',
                             () => document.getElementById('btnPlay').getAttribute('aria-label') === 'Play');

            from = fixture.mark();
            await control.click('#btnStop');
            await fixture.waitForLine('command stop', WAIT_MS, from);
            await waitForText(control, '#time', '00:00 / 00:39');
            // The first sung syllable is 8 s away: the countdown counts down to it.
            await waitForText(control, '#lyricCountdown', '8 sec');
            await eventually(control, 'countdown pill visible',
                             () => getComputedStyle(document.getElementById('lyricCountdown')).opacity === '1');

            from = fixture.mark();
            await control.click('#btnNext');
            await fixture.waitForLine('command next', WAIT_MS, from);
            await waitForText(control, '#song', 'Love You Always');
        });

        await step('the setlist view lists the set with its times and jumps', async () => {
            await control.click('#btnSetlist');
            await eventually(control, 'setlist rows', () => document.querySelectorAll('#setlistRows .row').length === 4,
                             null, () => document.getElementById('setlistRows').textContent);
            const view = await control.evaluate(() => ({
                title: document.getElementById('setlistTitle').textContent,
                rows: [...document.querySelectorAll('#setlistRows .row')].map((row) => ({
                    title: row.querySelector('.rowTitle').textContent,
                    meta: row.querySelector('.rowMeta').textContent,
                    badge: row.querySelector('.badge')?.textContent || '',
                    buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
                })),
            }));
            expectEqual(view.title, 'Friday Set', 'setlist title');
            expectEqual(view.rows.map((r) => r.title), ['Opening Jam', 'web', 'Love You Always', 'Lovely Youth'], 'row titles');
            expectEqual(view.rows[3].meta, '#4  \u00b7  3:00  \u00b7  3:00', 'last row times');
            expectEqual(view.rows[2].meta, '#3  \u00b7  4:00  \u00b7  7:00', 'third row times');
            expectEqual(view.rows[0].meta, '#1  \u00b7  1:35  \u00b7  9:14', 'first row times');
            expectEqual(view.rows.map((r) => r.badge), ['', '', 'PLAYING', ''], 'playing badge');
            expectEqual(view.rows[1].buttons, ['Jump now', 'Jump next'], 'row buttons');
            await control.screenshot({ path: path.join(screenshotDir, 'tablet-setlist.png') });

            const from = fixture.mark();
            await control.locator('#setlistRows .row', { hasText: 'web' }).getByRole('button', { name: 'Jump now' }).click();
            await fixture.waitForLine('command jump:0:1', WAIT_MS, from);
            await eventually(control, 'setlist view closed', () => !document.getElementById('setlistOverlay').classList.contains('open'));
            await waitForText(control, '#song', 'web');
        });

        await step('the search needs three letters, finds songs and queues one', async () => {
            await control.click('#btnSearch');
            await eventually(control, 'search view open with its hint',
                             () => document.getElementById('searchOverlay').classList.contains('open')
                                 && document.getElementById('searchStatus').textContent === 'Type at least 3 letters'
                                 && document.activeElement === document.getElementById('searchInput'));
            expectEqual(await control.locator('#searchResume').textContent(), 'Continue: Acoustic: I Love You', 'resume button');
            expectEqual(await control.getAttribute('#searchInput', 'placeholder'), 'Type at least 3 letters...', 'placeholder');

            await control.keyboard.type('ab');
            await control.waitForTimeout(500); // well past the typing pause that starts a search
            expectEqual(searchRequests.length, 0, 'search requests for "ab"');
            expectEqual(await control.locator('#searchStatus').textContent(), 'Type at least 3 letters', 'status for "ab"');

            await control.fill('#searchInput', '');
            await control.keyboard.type('love');
            await waitForText(control, '#searchStatus', '4 songs');
            expectEqual(searchRequests.length, 1, 'search requests while typing "love"');
            if (!/[?&]q=love&scope=all&key=st4ge%20key$/.test(searchRequests[0])) throw new Error(`search request ${searchRequests[0]}`);
            const hits = await control.evaluate(() => [...document.querySelectorAll('#searchResults .row')]
                .map((row) => [row.querySelector('.rowTitle').textContent, row.querySelector('.rowMeta').textContent]));
            expectEqual(hits, [['Love You Always', 'Friday Set  \u00b7  #3'], ['Lovely Youth', 'Friday Set  \u00b7  #4'],
                               ['Love Train', 'Rehearsal  \u00b7  #1'], ['I Love You', 'Acoustic  \u00b7  #1']], 'search hits');

            await control.click('#scopeCurrent');
            await waitForText(control, '#searchStatus', '2 songs');
            await control.screenshot({ path: path.join(screenshotDir, 'tablet-search.png') });
            await control.click('#scopeAll');
            await waitForText(control, '#searchStatus', '4 songs');

            const from = fixture.mark();
            await control.locator('#searchResults .row', { hasText: 'Love Train' }).getByRole('button', { name: 'Play next' }).click();
            await fixture.waitForLine('command queue:2:0', WAIT_MS, from);
            await eventually(control, 'search view closed', () => !document.getElementById('searchOverlay').classList.contains('open'));
            await waitForText(control, '#nextSong', 'Next: Love Train');

            await control.click('#btnSearch');
            await eventually(control, 'search view open', () => document.getElementById('searchOverlay').classList.contains('open'));
            await control.keyboard.press('Escape');
            await eventually(control, 'search view closed by Escape', () => !document.getElementById('searchOverlay').classList.contains('open'));
        });

        await step('the family drawer moves a fader and switches a family off', async () => {
            await control.click('#familyToggle');
            await eventually(control, 'drawer open', () => document.getElementById('familyToggle').getAttribute('aria-label') === 'Family mixer sluiten');
            const bass = control.locator('#familyControls .family').nth(1);
            expectEqual(await bass.locator('.familyName').textContent(), '2 Bass', 'second family name');
            expectEqual(await bass.locator('input[type=range]').getAttribute('aria-label'), '2 Bass volume', 'fader label');

            let from = fixture.mark();
            await bass.locator('input[type=range]').fill('64');
            await fixture.waitForLine('family 1 64 1', WAIT_MS, from);
            from = fixture.mark();
            await bass.getByRole('checkbox', { name: '2 Bass inschakelen' }).click();
            await fixture.waitForLine('family 1 64 0', WAIT_MS, from);

            // Once the user's hold is over the server's values are shown: still 64 and off.
            await control.waitForTimeout(1300);
            const shown = await bass.evaluate((root) => ({
                volume: root.querySelector('input[type=range]').value,
                value: root.querySelector('.familyValue').textContent,
                enabled: root.querySelector('input[type=checkbox]').checked,
                opacity: getComputedStyle(root).opacity,
            }));
            expectEqual(shown, { volume: '64', value: '64', enabled: false, opacity: '0.4' }, 'second family after the change');
            const served = (await state()).families[1];
            expectEqual([served.volume, served.enabled], [64, false], 'served second family');
            await control.screenshot({ path: path.join(screenshotDir, 'tablet-families.png') });

            await control.click('#familyClose');
            await eventually(control, 'drawer closed', () => document.getElementById('familyToggle').getAttribute('aria-label') === 'Family mixer openen');
        });

        // ---------------------------------------------------------- read-only pages and screenshots

        // Screenshots and the read-only pages stand paused inside the first lyric line.
        if ((await state()).playing) await command('play');
        await command('seek:9.3');
        await waitForText(control, '#time', '00:09 / 00:39');
        await control.waitForTimeout(1400); // the line scroll settles
        await control.screenshot({ path: path.join(screenshotDir, 'tablet-control.png') });

        await step('without a key, or with a wrong one, no control is shown', async () => {
            for (const address of ['/', '/?key=wrong']) {
                const reader = await browser.newPage({ viewport: PHONE });
                watch(reader);
                await reader.goto(base + address);
                await waitForText(reader, '#song', 'web');
                await waitForText(reader, '#currentChord .chordLabel', 'G7');
                for (const selector of ['#transport', '#btnPlay', '#btnSearch', '#btnSetlist', '#familyPanel', '#familyToggle']) {
                    if (await isShown(reader, selector)) throw new Error(`${selector} is visible at ${address}`);
                }
                if (address === '/') {
                    await reader.waitForTimeout(1400);
                    await reader.screenshot({ path: path.join(screenshotDir, 'phone-readonly.png') });
                }
                await reader.close();
            }
        });

        const phone = await browser.newPage({ viewport: PHONE });
        watch(phone);
        await phone.goto(`${base}/?key=${encodeURIComponent(KEY)}`);
        await waitForText(phone, '#song', 'web');
        await eventually(phone, 'control mode on the phone', () => document.body.classList.contains('control'));
        await phone.waitForTimeout(1400);
        await phone.screenshot({ path: path.join(screenshotDir, 'phone-control.png') });
        await phone.click('#btnSearch');
        await eventually(phone, 'search field focused', () => document.activeElement === document.getElementById('searchInput'));
        await phone.keyboard.type('love');
        await waitForText(phone, '#searchStatus', '4 songs');
        await phone.screenshot({ path: path.join(screenshotDir, 'phone-search.png') });
        await phone.keyboard.press('Escape');
        await phone.click('#btnSetlist');
        await eventually(phone, 'setlist rows', () => document.querySelectorAll('#setlistRows .row').length === 4);
        await phone.screenshot({ path: path.join(screenshotDir, 'phone-setlist.png') });
        await phone.click('#setlistClose');
        await phone.click('#familyToggle');
        await phone.waitForTimeout(400);
        await phone.screenshot({ path: path.join(screenshotDir, 'phone-families.png') });
        await phone.click('#familyClose');

        // ---------------------------------------------------------- offline and back

        await step('the offline card shows when the server goes away and clears when it returns', async () => {
            await fixture.stop();
            await eventually(control, 'offline card shown', () => getComputedStyle(document.getElementById('offline')).display !== 'none');
            await eventually(phone, 'offline card shown on the phone', () => getComputedStyle(document.getElementById('offline')).display !== 'none');
            expectEqual(await control.locator('#offline h2').textContent(), 'Tolva Studio is not running', 'offline title');
            await phone.screenshot({ path: path.join(screenshotDir, 'phone-offline.png') });

            fixture = new Fixture(options.fixture, port, options.song);
            await fixture.start();
            await eventually(control, 'offline card hidden', () => getComputedStyle(document.getElementById('offline')).display === 'none');
            await eventually(phone, 'offline card hidden on the phone', () => getComputedStyle(document.getElementById('offline')).display === 'none');
            await waitForText(control, '#song', 'web');
        });

        if (pageErrors.length > 0) throw new Error('script errors in the page: ' + pageErrors.join('; '));
    } finally {
        if (browser) await browser.close().catch(() => {});
        if (fixture) await fixture.stop();
    }
    log(`all ${checks} checks passed; screenshots in ${screenshotDir}`);
}

main().catch((error) => fail(error.message));
