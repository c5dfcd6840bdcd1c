// The windows: new agent, rename, settings, accounts, pairing, welcome,
// the palette; and the screenshots of the main views.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import * as c from "./commun.mjs";

let hote, contexte, page, id;
before(async () => {
  hote = await c.Hote.demarrer({ etat: null, comptes: ["pro"] });
  contexte = await c.navigateur();
  page = await c.ouvrirPage(contexte, hote);
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

const titre = () => page.textContent(".fenetre h2");

test("bienvenue : ouverte au premier état, quatre étapes, « Terminer » la retient", async () => {
  await page.waitForSelector(".fenetre.bienvenue");
  const etapes = [];
  for (let i = 0; i < 4; i++) {
    etapes.push(await titre());
    if (i === 1) {
      await page.waitForSelector(".fenetre .qr img");
      await c.capture(page, "fenetre-bienvenue-iphone");
    }
    if (i === 2) {
      await page.waitForSelector('.fenetre .outil[data-outil="claude"]');
      assert.equal(await page.locator(".fenetre .outil").count(), 7);
      assert.ok(await page.locator('.fenetre .outil[data-outil="claude"]:not(.absent)').count(), "claude trouvé sur le PATH");
      await c.capture(page, "fenetre-bienvenue-ia");
    }
    if (i < 3) await page.click(".fenetre button:text('Suivant')");
  }
  assert.deepEqual(etapes, ["Bienvenue", "Ton iPhone", "Tes IA", "Préférences"]);
  await page.click(".fenetre button:text('Terminer')");
  assert.equal(await page.textContent("#toast"), "Tovani est prêt.");
  await c.pause(600);
  const etat = JSON.parse(fs.readFileSync(path.join(hote.env.TOVANI_DONNEES, "terminal.json"), "utf8"));
  assert.equal(etat.bienvenueVue, true);
  await page.reload();
  await page.waitForSelector("#liste .groupe");
  await c.pause(800);
  assert.equal(await page.locator(".fenetre").count(), 0, "plus de bienvenue");
});

test("nouvel agent : dossier proposé par « dernier-dossier », Entrée ouvre, l'agent vient dans un onglet", async () => {
  await page.click('#liste .groupe[data-compte="mivo"] .plus');
  assert.equal(await titre(), "Nouvel agent mivo");
  const demande = await c.attendre(() => page.envoyes.find((m) => m.t === "local" && m.requete.commande === "dernier-dossier"), "dernier-dossier");
  assert.equal(demande.requete.action, "mivo");
  await c.capture(page, "fenetre-nouvel-agent");
  await page.fill(".fenetre input", hote.projet);
  await page.press(".fenetre input", "Enter");
  id = await c.attendre(() => page.$eval(".onglet.actif", (e) => e.dataset.agent).catch(() => null), "onglet du nouvel agent", 20000);
  const nouveau = page.envoyes.find((m) => m.t === "local" && m.requete.commande === "nouveau");
  assert.deepEqual({ ...nouveau.requete }, { commande: "nouveau", action: "mivo", dossier: hote.projet, texte: "" });
});

test("renommer : Ctrl+Maj+R, un nom vide rend le nom de l'agent ; l'épingle prend le nouveau nom", async () => {
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.press("Control+Shift+R");
  assert.equal(await titre(), "Renommer l'onglet");
  await c.capture(page, "fenetre-renommer");
  await page.fill(".fenetre input", "Relecture");
  await page.press(".fenetre input", "Enter");
  assert.equal(await page.textContent(".onglet.actif .n"), "Relecture");
  assert.equal(await page.textContent("#vue .tete .nom"), "Relecture");
  const pin = await page.evaluate(async () => (await import("./app.js")).app.etat.epingles[0].nom);
  assert.equal(pin, "Relecture");
  await page.keyboard.press("Control+Shift+R");
  await page.fill(".fenetre input", "");
  await page.press(".fenetre input", "Enter");
  assert.equal(await page.textContent(".onglet.actif .n"), "mivo 1");
});

test("réglages : thème forcé, police, comptes ajoutés, renommés, retirés, jamais « mivo »", async () => {
  await page.keyboard.press("Control+,");
  assert.equal(await titre(), "Réglages");
  await c.capture(page, "fenetre-reglages");
  await page.click(".reglages nav button:text('Affichage')");
  await page.selectOption(".reglages select", "sombre");
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("sombre")));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(10, 10, 11)");
  await c.capture(page, "fenetre-reglages-sombre");
  await page.selectOption(".reglages select", "clair");
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(246, 246, 248)");
  await page.click(".reglages nav button:text('Comptes et agents')");
  await page.waitForSelector('.compte[data-compte="pro"]');
  assert.equal(await page.locator('.compte[data-compte="mivo"] button').count(), 1, "mivo : seulement « Nouvel agent »");
  assert.equal(await page.textContent('.compte[data-compte="mivo"] .c'), "1 agent");
  await page.fill(".reglages .rangee input", "essai");
  await page.press(".reglages .rangee input", "Enter");
  await page.waitForSelector('.compte[data-compte="essai"]', { timeout: c.attenteMax });
  await c.capture(page, "fenetre-comptes");
  // An account without agents can be renamed, then removed.
  await page.click('.compte[data-compte="pro"] button:text("Renommer")');
  await page.fill(".fenetre input", "perso");
  await page.press(".fenetre input", "Enter");
  await page.waitForSelector('.compte[data-compte="perso"]', { timeout: c.attenteMax });
  await page.click('.compte[data-compte="perso"] button:text("Retirer")');
  await c.attendre(async () => (await page.locator('.compte[data-compte="perso"]').count()) === 0, "compte retiré");
  const commandes = page.envoyes.filter((m) => m.t === "local" && m.requete.commande.startsWith("compte-")).map((m) => m.requete);
  assert.deepEqual(commandes, [
    { commande: "compte-ajouter", action: "essai" },
    { commande: "compte-renommer", action: "pro", texte: "perso" },
    { commande: "compte-retirer", action: "perso" },
  ]);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".fenetre").count(), 0);
});

test("relier un iPhone : le QR relu est le lien de jumelage, code en 3 + 3, coche quand un téléphone se relie", async () => {
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => document.activeElement?.closest(".palette"));
  await page.keyboard.type("iphone");
  await page.keyboard.press("Enter");
  assert.equal(await titre(), "Relier un iPhone");
  await page.waitForSelector(".fenetre .qr img");
  const infos = JSON.parse((await hote.local({ commande: "jumelage" })).texte);
  assert.equal(await page.textContent(".fenetre .code"), infos.code.slice(0, 3) + " " + infos.code.slice(3));
  assert.equal(await page.textContent(".fenetre .jusqua"), " jusqu'à " + infos.fin);
  await c.capture(page, "fenetre-jumelage");
  const image = path.join(c.captures, "qr-lu.png");
  await page.locator(".fenetre .qr img").screenshot({ path: image });
  const lu = execFileSync("zbarimg", ["--quiet", "--raw", image]).toString().trim();
  fs.rmSync(image);
  assert.equal(lu, infos.lien);
  // A phone pairs meanwhile: the check mark, its name, then the window closes.
  const r = await fetch(`https://127.0.0.1:${hote.port}/v1/jumelage`, {
    method: "POST",
    body: JSON.stringify({ code: infos.code, appareil: { id: "tel-1", nom: "iPhone de Quimo", modele: "iPhone" } }),
  }).catch(() => null);
  if (!r) {
    // Node refuses the self-signed certificate: pair with curl instead.
    execFileSync("curl", ["-sk", "-X", "POST", `https://127.0.0.1:${hote.port}/v1/jumelage`, "-d",
      JSON.stringify({ code: infos.code, appareil: { id: "tel-1", nom: "iPhone de Quimo", modele: "iPhone" } })]);
  }
  await page.waitForSelector(".fenetre .relie", { timeout: 10000 });
  assert.equal(await page.textContent(".fenetre .relie"), "✓iPhone de Quimo est relié");
  await c.capture(page, "fenetre-jumelage-relie");
  await c.attendre(async () => (await page.locator(".fenetre").count()) === 0, "fenêtre fermée", 4000);
});

test("palette : agents, épinglés arrêtés, actions ; filtre, flèches, Entrée", async () => {
  await page.keyboard.press("Control+k");
  const entrees = await page.$$eval(".palette .choix button", (b) => b.map((e) => e.firstChild.textContent));
  const actions = ["Mur", "Réglages", "Lancer les agents", "Relier un iPhone (QR code)", "Bienvenue"];
  const i = entrees.indexOf("Mur");
  assert.ok(entrees.slice(0, i).includes("mivo 1"), entrees.join());
  assert.deepEqual(entrees.slice(i, i + actions.length), actions);
  assert.deepEqual(entrees.slice(i + actions.length), ["Nouvel agent mivo", "Nouvel agent essai"]);
  await c.capture(page, "fenetre-palette");
  await page.waitForFunction(() => document.activeElement?.closest(".palette"));
  await page.keyboard.type("nouvel");
  assert.equal(await page.locator(".palette .choix button").count(), 2);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal(await titre(), "Nouvel agent essai");
  await page.keyboard.press("Escape");
  // Clicking outside closes a window too.
  await page.keyboard.press("Control+k");
  await page.mouse.click(5, 5);
  assert.equal(await page.locator(".fenetre").count(), 0);
});

test("captures : clair et sombre, chat et terminal, menu de l'agent", async () => {
  await page.click(`#liste .ligne[data-agent="${id}"]`);
  const zone = page.locator("#vue .saisie textarea");
  await zone.fill("todo");
  await zone.press("Enter");
  await page.waitForSelector("#vue .msg.outil", { timeout: 20000 });
  await c.pause(1500);
  await zone.fill("Peux-tu relire le **module** de paiement ?");
  await c.capture(page, "agent-chat-clair");
  await page.click("#vue .tete .menu-btn");
  await c.capture(page, "menu-agent");
  await page.keyboard.press("Escape");
  await page.click("#vue .tete");
  await page.evaluate(async () => {
    const { app } = await import("./app.js");
    app.etat.reglages.theme = "sombre";
    app.appliquerReglages();
  });
  await c.capture(page, "agent-chat-sombre");
  await page.click(".bascule button:text('Terminal')");
  await page.waitForSelector("#vue .terminal .r");
  await page.focus("#vue .terminal");
  await c.capture(page, "agent-terminal-sombre");
  await page.evaluate(async () => {
    const { app } = await import("./app.js");
    app.etat.reglages.theme = "clair";
    app.appliquerReglages();
  });
  await c.capture(page, "agent-terminal-clair");
  await page.click(".bascule button:text('Chat')");
});
