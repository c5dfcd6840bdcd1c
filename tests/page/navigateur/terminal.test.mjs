// The live terminal: colours drawn as the palette says, keys and pastes as
// bytes, and the size reported only when it changes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as c from "./commun.mjs";

let hote, contexte, page, id, id2;
before(async () => {
  hote = await c.Hote.demarrer({ claude: c.claudeCouleurs, etat: { bienvenueVue: true, reglages: { modeDefaut: "terminal" } } });
  contexte = await c.navigateur();
  page = await c.ouvrirPage(contexte, hote);
  id = await c.nouvelAgent(hote, page);
  id2 = await c.nouvelAgent(hote, page);
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

const styleDe = (texte) => page.evaluate((texte) => {
  const s = [...document.querySelectorAll("#vue .terminal span span")].find((e) => e.textContent === texte);
  if (!s) return null;
  const cs = getComputedStyle(s);
  return { couleur: cs.color, fond: cs.backgroundColor, classe: s.className };
}, texte);

test("grille colorée : palette, cube, 24 bits, styles ; le curseur est inversé", async () => {
  await page.click(`#liste .ligne[data-agent="${id}"]`);
  await page.waitForSelector("#vue .terminal");
  await c.attendre(async () => (await page.textContent("#vue .terminal")).includes("souligne"), "écran coloré");
  assert.deepEqual(await styleDe("rouge"), { couleur: "rgb(229, 83, 75)", fond: "rgba(0, 0, 0, 0)", classe: "b" });
  assert.equal((await styleDe("cube")).couleur, "rgb(0, 175, 255)");
  assert.equal((await styleDe("bleu")).fond, "rgb(0, 0, 255)");
  assert.equal((await styleDe("penche")).classe, "i");
  assert.equal((await styleDe("souligne")).classe, "u");
  const curseur = await page.$$eval("#vue .terminal .cur", (c) => c.map((e) => e.textContent));
  assert.deepEqual(curseur, [" "]);
  // Rows not changed are not redrawn: the first row's element survives typing.
  await page.evaluate(() => (document.querySelector("#vue .terminal .r").__vu = true));
  await page.focus("#vue .terminal");
  await page.keyboard.type("abc");
  await c.attendre(async () => (await page.textContent("#vue .terminal .r:nth-child(2)")).includes("abc"), "écho");
  assert.ok(await page.evaluate(() => document.querySelector("#vue .terminal .r").__vu === true && document.querySelector("#vue .terminal .r span").isConnected));
  await c.capture(page, "terminal");
});

test("touches → octets de « frappe »", async () => {
  await page.focus("#vue .terminal");
  const avant = c.frappes(page, id).length;
  const touches = [
    ["Enter", "\r"], ["Shift+Enter", "\x1b\r"], ["Alt+Enter", "\x1b\r"], ["Backspace", "\x7f"], ["Tab", "\t"],
    ["Shift+Tab", "\x1b[Z"], ["Escape", "\x1b"], ["ArrowUp", "\x1b[A"], ["ArrowDown", "\x1b[B"], ["ArrowRight", "\x1b[C"],
    ["ArrowLeft", "\x1b[D"], ["Home", "\x1b[H"], ["End", "\x1b[F"], ["Delete", "\x1b[3~"], ["Insert", "\x1b[2~"],
    ["PageUp", "\x1b[5~"], ["PageDown", "\x1b[6~"], ["Control+k", null], ["Control+c", "\x03"], ["Control+d", "\x04"], ["Alt+b", "\x1bb"],
    ["z", "z"], ["Shift+A", "A"], ["Control+k", null],
  ];
  // Ctrl+K belongs to the page: the palette opens, nothing is typed.
  for (const [t] of touches) {
    await page.keyboard.press(t);
    if (t === "Control+k") {
      await page.waitForSelector(".fenetre.palette");
      await page.keyboard.press("Escape");
    }
  }
  const attendus = touches.map(([, o]) => o).filter((o) => o != null);
  await c.attendre(() => c.frappes(page, id).length >= avant + attendus.length, "frappes");
  await c.pause(100);
  assert.deepEqual(c.frappes(page, id).slice(avant), attendus);
});

test("coller : marqueurs de collage et CR", async () => {
  const avant = c.frappes(page, id).length;
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData("text/plain", "un\ndeux\r\ntrois");
    document.querySelector("#vue .terminal").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await c.attendre(() => c.frappes(page, id).length > avant, "collage");
  assert.deepEqual(c.frappes(page, id).slice(avant), ["\x1b[200~un\rdeux\rtrois\x1b[201~"]);
});

const tailles = (agent) => page.envoyes.filter((m) => m.t === "taille" && m.agent === agent);

test("« taille » seulement quand la paire change ; la police en force une nouvelle", async () => {
  const n = tailles(id).length;
  assert.ok(n >= 1);
  const derniere = tailles(id).at(-1);
  assert.ok(derniere.colonnes > 20 && derniere.lignes > 5);
  await page.setViewportSize({ width: 1280, height: 821 });
  await c.pause(300);
  await page.setViewportSize({ width: 1000, height: 820 });
  await c.attendre(() => tailles(id).length === n + 1, "nouvelle taille");
  assert.ok(tailles(id).at(-1).colonnes < derniere.colonnes);
  await page.keyboard.press("Control+,");
  await page.click(".reglages nav button:text('Affichage')");
  await page.$eval(".reglages input[type=range]", (e) => {
    e.value = "18";
    e.dispatchEvent(new Event("input"));
  });
  await page.keyboard.press("Escape");
  await c.attendre(() => tailles(id).length === n + 2, "taille après la police");
  assert.ok(tailles(id).at(-1).colonnes < tailles(id).at(-2).colonnes);
  assert.equal(await page.$eval("#vue .terminal", (e) => getComputedStyle(e).fontSize), "18px");
  await page.setViewportSize({ width: 1280, height: 820 });
});

test("une tuile du mur ne redimensionne pas l'agent de la vue principale ; étroite, elle annonce 20 colonnes", async () => {
  await page.click(`#liste .ligne[data-agent="${id}"]`);
  await page.keyboard.press("Control+Shift+A");
  assert.equal(await page.textContent("#toast"), "Ajouté au mur");
  const n1 = tailles(id).length;
  const n2 = tailles(id2).length;
  // id2 on the wall in a sliver of a tile.
  await page.evaluate(async ([a, b]) => {
    const { app } = await import("./app.js");
    app.etat.mur = { s: "h", p: [0.92, 0.08], e: [{ c: a }, { c: b }] };
    app.changer();
  }, [id, id2]);
  await page.keyboard.press("Control+Shift+M");
  await page.waitForSelector(`.tuile[data-agent="${id2}"] .terminal`);
  await c.attendre(() => tailles(id2).length > n2, "taille de la tuile étroite");
  assert.equal(tailles(id2).at(-1).colonnes, 20);
  await c.pause(400);
  assert.equal(tailles(id).length, n1, "la vue principale décide");
  // Followed screens: the main terminal and every wall tile.
  const suivi = page.envoyes.filter((m) => m.t === "ecrans.suivre").at(-1);
  assert.deepEqual(suivi.agents.sort(), [id, id2].sort());
  await page.keyboard.press("Control+Shift+M");
});
