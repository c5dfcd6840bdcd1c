// The wall, drafts with attachments, and the page state shared by pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as c from "./commun.mjs";

let hote, contexte, page;
const ids = [];
before(async () => {
  hote = await c.Hote.demarrer({ etat: { bienvenueVue: true, reglages: { modeDefaut: "chat" } } });
  contexte = await c.navigateur();
  page = await c.ouvrirPage(contexte, hote);
  for (let i = 0; i < 4; i++) ids.push(await c.nouvelAgent(hote, page, { texte: i === 0 ? "bonjour" : "" }));
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

const arbre = (p = page) => p.evaluate(async () => (await import("./app.js")).app.etat.mur);
const tuiles = (p = page) => p.$$eval(".tuile", (t) => t.map((e) => e.dataset.agent));

test("mur : vide, ajout, grille équilibrée, retrait, compteur", async () => {
  await page.keyboard.press("Control+Shift+M");
  assert.match(await page.textContent("#vue"), /Le mur est vide/);
  await page.keyboard.press("Control+Shift+M");
  for (const id of ids) {
    await page.click(`#liste .ligne[data-agent="${id}"]`);
    await page.keyboard.press("Control+Shift+A");
  }
  assert.equal(await page.textContent("#mur-nb"), "4");
  await page.click("#btn-mur");
  assert.deepEqual(await tuiles(), ids);
  await page.click(".mur-barre button:text('Égaliser')");
  await page.keyboard.press("Control+Shift+G");
  const g = await arbre();
  assert.deepEqual(g, { s: "v", p: [0.5, 0.5], e: [{ s: "h", p: [0.5, 0.5], e: [{ c: ids[0] }, { c: ids[1] }] }, { s: "h", p: [0.5, 0.5], e: [{ c: ids[2] }, { c: ids[3] }] }] });
  await page.waitForFunction(() => document.querySelectorAll(".tuile .terminal .r").length > 0, null, { timeout: c.attenteMax });
  await c.capture(page, "mur-quatre-tuiles");
  await page.click(`.tuile[data-agent="${ids[3]}"] button[title="Retirer du mur (l'agent continue)"]`);
  assert.deepEqual(await arbre(), { s: "v", p: [0.5, 0.5], e: [{ s: "h", p: [0.5, 0.5], e: [{ c: ids[0] }, { c: ids[1] }] }, { c: ids[2] }] });
  assert.equal(await page.textContent("#mur-nb"), "3");
  assert.equal(await page.locator(`#liste .ligne[data-agent="${ids[3]}"]`).count(), 1, "l'agent continue");
});

test("glisser-déposer : sur un bord insère, au centre échange ou remplace", async () => {
  // The fourth agent dropped on the right edge of the third tile.
  const cible = page.locator(`.tuile[data-agent="${ids[2]}"]`);
  const boite = await cible.boundingBox();
  await page.dragAndDrop(`#liste .ligne[data-agent="${ids[3]}"]`, `.tuile[data-agent="${ids[2]}"]`, {
    targetPosition: { x: boite.width - 10, y: boite.height / 2 },
  });
  assert.deepEqual((await arbre()).e[1], { s: "h", p: [0.5, 0.5], e: [{ c: ids[2] }, { c: ids[3] }] });
  // Two tiles on the wall swap.
  const b0 = await page.locator(`.tuile[data-agent="${ids[0]}"]`).boundingBox();
  await page.dragAndDrop(`.tuile[data-agent="${ids[3]}"] .tuile-tete`, `.tuile[data-agent="${ids[0]}"]`, {
    targetPosition: { x: b0.width / 2, y: b0.height / 2 },
  });
  assert.deepEqual(await tuiles(), [ids[3], ids[1], ids[2], ids[0]]);
});

test("redimensionner : parts bougées, 0,08 au moins, double-clic égalise, gardé après rechargement", async () => {
  const div = page.locator(".mur > .split > .diviseur").first();
  const b = await div.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + 5000, { steps: 4 });
  await page.mouse.up();
  const p = (await arbre()).p;
  assert.ok(Math.abs(p[1] - 0.08) < 1e-9 && Math.abs(p[0] - 0.92) < 1e-9, JSON.stringify(p));
  // Seen by a second page within a second.
  const autre = await c.ouvrirPage(contexte, hote);
  await c.attendre(async () => JSON.stringify((await arbre(autre))?.p) === JSON.stringify(p), "deuxième page", 1000);
  await page.locator(".mur > .split > .diviseur").first().dblclick();
  assert.deepEqual((await arbre()).p, [0.5, 0.5]);
  await c.attendre(async () => JSON.stringify((await arbre(autre))?.p) === "[0.5,0.5]", "égalisé ailleurs", 1000);
  await autre.close();
  await c.pause(500);
  await page.reload();
  await page.waitForSelector("#liste .groupe");
  await c.attendre(async () => (await arbre()) != null, "état rechargé");
  assert.deepEqual(await arbre(), { s: "v", p: [0.5, 0.5], e: [{ s: "h", p: [0.5, 0.5], e: [{ c: ids[3] }, { c: ids[1] }] }, { s: "h", p: [0.5, 0.5], e: [{ c: ids[2] }, { c: ids[0] }] }] });
});

test("brouillon avec pièces jointes : téléversées, chemins entre guillemets s'ils ont des espaces, gardé et partagé", async () => {
  await page.click(`#liste .ligne[data-agent="${ids[1]}"]`);
  const zone = page.locator("#vue .saisie textarea");
  await zone.fill("Regarde ça");
  await page.setInputFiles("#vue .saisie input[type=file]", [
    { name: "photo.png", mimeType: "image/png", buffer: Buffer.from("png") },
    { name: "mon plan.txt", mimeType: "text/plain", buffer: Buffer.from("plan") },
  ]);
  await c.attendre(async () => (await page.locator("#vue .piece").count()) === 2, "deux pièces");
  // The draft mark shows on the line and the tab, and another page gets the draft.
  await page.waitForSelector(`#liste .ligne[data-agent="${ids[1]}"] .marque-brouillon`);
  await page.waitForSelector(`.onglet[data-agent="${ids[1]}"] .marque-brouillon`);
  const autre = await c.ouvrirPage(contexte, hote);
  const brouillon = await c.attendre(async () => {
    const b = await autre.evaluate(async (id) => (await import("./app.js")).app.etat.brouillons[id], ids[1]);
    return b && b.pieces.length === 2 ? b : null;
  }, "brouillon partagé", 1500);
  assert.equal(brouillon.texte, "Regarde ça");
  assert.deepEqual(brouillon.pieces.map((p) => p.nom), ["photo.png", "mon plan.txt"]);
  await autre.close();
  await zone.press("Enter");
  const m = await c.attendre(() => page.envoyes.find((x) => x.t === "agent.ecrire" && x.agent === ids[1]), "envoi");
  const [chemin1, chemin2] = brouillon.pieces.map((p) => p.chemin);
  assert.match(chemin1, /Pièces\/photo\.png$/);
  assert.equal(m.texte, `Regarde ça\n\n${chemin1} "${chemin2}"`);
  await c.attendre(async () => (await page.locator(`#liste .ligne[data-agent="${ids[1]}"] .marque-brouillon`).count()) === 0, "brouillon vidé");
  // A refused upload says so.
  await page.route("**/terminal/piece*", (r) => r.fulfill({ status: 500, body: "disque plein" }));
  await page.setInputFiles("#vue .saisie input[type=file]", [{ name: "x.bin", mimeType: "application/octet-stream", buffer: Buffer.from("x") }]);
  await c.attendre(async () => (await page.textContent("#toast")) === "Pièce jointe refusée : disque plein", "refus");
  await page.unroute("**/terminal/piece*");
});
