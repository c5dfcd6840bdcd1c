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

// How the canvas shows a word of the screen: its glyphs' colour, its
// background, and which of the font's styles paints those pixels.
const styleDe = (texte) => page.evaluate((texte) => {
  const vue = document.querySelector("#vue .terminal").vue;
  const y = vue.texte().split("\n").findIndex((l) => l.includes(texte));
  if (y < 0) return null;
  const x = vue.texte().split("\n")[y].indexOf(texte);
  const { met } = vue;
  const X = (c) => Math.round(c * met.cw * met.dpr);
  const haut = Math.round(y * met.lh * met.dpr);
  const l = X(x + texte.length) - X(x);
  const h = Math.round((y + 1) * met.lh * met.dpr) - haut;
  const pixels = vue.ctx.getImageData(X(x), haut, l, h).data;
  const rvb = (i) => `rgb(${pixels[i]}, ${pixels[i + 1]}, ${pixels[i + 2]})`;
  const fond = rvb(0);
  const nombres = new Map();
  for (let i = 0; i < pixels.length; i += 4) if (rvb(i) !== fond) nombres.set(rvb(i), (nombres.get(rvb(i)) || 0) + 1);
  const couleur = [...nombres].sort((a, b) => b[1] - a[1])[0]?.[0];
  // Underlined: the whole pixel row under the baseline is drawn.
  const rangSouligne = met.base + met.trait;
  let souligne = true;
  for (let x = 0; x < l; x++) if (rvb(4 * (rangSouligne * l + x)) === fond) souligne = false;
  // Each font drawn at the word's place, give or take half a pixel: the
  // word may stand a fraction of a pixel off the cell it begins in.
  const classes = [];
  for (const s of [0, 1, 2]) {
    let meilleur = Infinity;
    for (let decalage = -0.5; decalage <= 0.5; decalage += 0.125) {
      const c = new OffscreenCanvas(l, h).getContext("2d", { alpha: false });
      c.fillStyle = fond;
      c.fillRect(0, 0, l, h);
      c.font = met.polices[s];
      c.fontKerning = "none";
      c.textRendering = "optimizeSpeed";
      c.fillStyle = couleur;
      c.fillText(texte, decalage, met.base);
      const ref = c.getImageData(0, 0, l, h).data;
      let ecarts = 0;
      for (let i = 0; i < ref.length; i++) {
        const y = Math.floor(i / (4 * l));
        if (y < rangSouligne || y >= rangSouligne + met.trait) ecarts += Math.abs(ref[i] - pixels[i]);
      }
      meilleur = Math.min(meilleur, ecarts);
    }
    classes.push([["", "b", "i"][s], meilleur]);
  }
  // The font is the one far closer than any other.
  const [[classe, ecart], [, suivant]] = classes.sort((a, b) => a[1] - b[1]);
  return { couleur, fond, classe: (2 * ecart < suivant ? classe : "?") + (souligne ? "u" : "") };
}, texte);

test("grille colorée : palette, cube, 24 bits, styles ; le curseur est inversé", async () => {
  await page.click(`#liste .ligne[data-agent="${id}"]`);
  await page.waitForSelector("#vue .terminal");
  await c.attendre(async () => (await page.textContent("#vue .terminal")).includes("souligne"), "écran coloré");
  assert.deepEqual(await styleDe("rouge"), { couleur: "rgb(229, 83, 75)", fond: "rgb(14, 14, 16)", classe: "b" });
  assert.equal((await styleDe("cube")).couleur, "rgb(0, 175, 255)");
  assert.equal((await styleDe("bleu")).fond, "rgb(0, 0, 255)");
  assert.equal((await styleDe("penche")).classe, "i");
  assert.equal((await styleDe("souligne")).classe, "u");
  const curseur = await page.$$eval("#vue .terminal .cur", (c) => c.map((e) => e.textContent));
  assert.deepEqual(curseur, [" "]);
  // Rows not changed are not painted again: the first row survives typing.
  const peintures = () => page.evaluate(() => [...document.querySelector("#vue .terminal").vue.peintures]);
  const avant = await peintures();
  await page.evaluate(() => (document.querySelector("#vue .terminal .r").__vu = true));
  await page.focus("#vue .terminal");
  await page.keyboard.type("abc");
  await c.attendre(async () => (await page.textContent("#vue .terminal .r:nth-child(2)")).includes("abc"), "écho");
  const apres = await peintures();
  assert.equal(apres[0], avant[0]);
  assert.ok(apres[1] > avant[1]);
  assert.ok(await page.evaluate(() => document.querySelector("#vue .terminal .r").__vu === true));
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

test("sélection à la souris sur l'écran, copiée par Ctrl+Maj+C sans rien taper", async () => {
  await page.focus("#vue .terminal");
  const { x, y, cw, lh } = await page.evaluate(() => {
    const vue = document.querySelector("#vue .terminal").vue;
    const r = vue.texteRangs.getBoundingClientRect();
    document.addEventListener("copy", () => (window.copie = String(getSelection())));
    return { x: r.left, y: r.top, cw: vue.met.cw, lh: vue.met.lh };
  });
  const avant = c.frappes(page, id).length;
  // "cube bleu": cells 6 to 14 of the first row.
  await page.mouse.move(x + 6 * cw + 1, y + lh / 2);
  await page.mouse.down();
  await page.mouse.move(x + 10 * cw, y + lh / 2, { steps: 4 });
  await page.mouse.move(x + 15 * cw - 1, y + lh / 2, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => String(getSelection())), "cube bleu");
  await page.keyboard.press("Control+Shift+C");
  assert.equal(await page.evaluate(() => window.copie), "cube bleu");
  await c.pause(100);
  assert.equal(c.frappes(page, id).length, avant);
  await page.evaluate(() => getSelection().removeAllRanges());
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
