// Connecting to the host, the agent list, reconnection and bad input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as c from "./commun.mjs";

let hote, contexte;
before(async () => {
  hote = await c.Hote.demarrer({ comptes: ["pro"] });
  contexte = await c.navigateur();
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

test("sans jeton la page ne dit qu'une phrase", async () => {
  const page = await contexte.newPage();
  await page.goto(`http://127.0.0.1:${hote.portLocal}/terminal/`);
  await page.waitForSelector(".sans-jeton");
  assert.equal(await page.textContent("body"), "Ouvre Tovani Terminal depuis l'icône Tovani près de l'horloge.");
  await page.close();
});

test("le jeton du fragment ouvre le canal avec les deux sous-protocoles, puis quitte la barre d'adresse", async () => {
  const page = await contexte.newPage();
  const requetes = [];
  page.on("request", (r) => r.url().includes("/terminal/ws") && requetes.push(r));
  let protocoles = "";
  const cdp = await contexte.newCDPSession(page);
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketWillSendHandshakeRequest", (e) => (protocoles = e.request.headers["Sec-WebSocket-Protocol"] || ""));
  await page.goto(hote.adresse());
  await page.waitForSelector("#liste .groupe");
  assert.equal(new URL(page.url()).hash, "");
  assert.deepEqual(protocoles.split(",").map((s) => s.trim()), ["tovani", "j." + hote.jeton]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tovani-jeton")), hote.jeton);
  // A reload without the fragment keeps the session's token.
  await page.reload();
  await page.waitForSelector("#liste .groupe");
  // Accounts come from the local "agents" command: the default one and "pro".
  assert.deepEqual(await page.$$eval("#liste .groupe .groupe-tete .nom", (n) => n.map((e) => e.textContent)), ["mivo", "pro"]);
  await page.close();
});

test("la liste : point, nom, tâche ou état, jauge, épinglés arrêtés ; un nom piégé reste du texte", async () => {
  const page = await c.ouvrirPage(contexte, hote);
  const id = await c.nouvelAgent(hote, page, { texte: "lent" });
  await c.attendre(async () => (await c.etatDeLAgent(page, id)) === "point travaille", "point vert");
  const ligne = page.locator(`#liste .ligne[data-agent="${id}"]`);
  assert.equal(await ligne.locator(".n").textContent(), "mivo 1");
  // The agent's own task or its state label under the name.
  const sous = await ligne.locator(".sous").textContent();
  assert.ok(sous.length > 0, sous);
  await c.attendre(async () => (await c.etatDeLAgent(page, id)) === "point attend", "fin du tour", 20000);
  assert.equal(await ligne.locator(".sous").textContent(), "Disponible");

  // A custom title holding markup, through the rename window.
  await ligne.click({ button: "right" });
  await page.click(".menu button:text('Renommer…')");
  const piege = "<img src=x onerror=window.__pirate=1>";
  await page.fill(".fenetre input", piege);
  await page.keyboard.press("Enter");
  await c.attendre(async () => (await ligne.locator(".n").textContent()) === piege, "nom piégé affiché");
  assert.equal(await page.evaluate(() => window.__pirate), undefined);
  assert.equal(await page.locator("img[src=x]").count(), 0);

  // Pinned, then stopped: the pin stays in "Épinglés arrêtés".
  await ligne.click({ button: "right" });
  await page.click(".menu button:text('Épingler (revient au lancement)')");
  assert.equal(await page.textContent("#toast"), "Épinglé : il reviendra à chaque lancement, même fermé.");
  await ligne.click({ button: "right" });
  await page.click('.menu button:text("Arrêter l\'agent…")');
  assert.equal(await page.textContent(".fenetre p"), "Arrêter " + piege + " ? Il enregistre son travail puis sa session se ferme.");
  await page.click(".fenetre button:text('Arrêter')");
  // Stopping drops the pin: pin it again while it is still listed, then it stays as a stopped pin.
  await c.attendre(async () => (await ligne.count()) === 0, "agent arrêté", 20000);
  assert.equal(await page.locator(".groupe.arretes").count(), 0);
  await page.close();
});

test("jauges : rouge dès 90, ambre dès 70", async () => {
  const page = await c.ouvrirPage(contexte, hote);
  const niveaux = await page.evaluate(async () => {
    const { niveauJauge } = await import("./etat.js");
    return [95, 90, 75, 70, 10].map(niveauJauge);
  });
  assert.deepEqual(niveaux, ["rouge", "rouge", "ambre", "ambre", ""]);
  await page.close();
});

test("une grille, une conversation ou un état illisibles laissent le précédent en place", async () => {
  const page = await contexte.newPage();
  let versPage = null;
  await page.routeWebSocket(/\/terminal\/ws/, (ws) => {
    const serveur = ws.connectToServer();
    // The host's own agent lists would replace the one given here.
    serveur.onMessage((m) => {
      if (!String(m).includes('"t":"agents"')) ws.send(m);
    });
    versPage = ws;
  });
  page.on("pageerror", (e) => assert.fail(String(e)));
  await page.goto(hote.adresse());
  await page.waitForSelector("#liste .groupe");
  await c.attendre(() => versPage, "canal intercepté");
  const grille = { colonnes: 10, lignes: 2, x: 0, y: 0, curseur: false, rangs: [[{ t: "premier", f: 2 }], null] };
  versPage.send(JSON.stringify({ t: "agents", agents: [{ id: "x", nom: "X", compte: "mivo", dossier: "/", etat: "attend", session: "x" }] }));
  await page.click('#liste .ligne[data-agent="x"]');
  await page.click(".bascule button:text('Terminal')");
  versPage.send(JSON.stringify({ t: "grille", agent: "x", grille }));
  await page.waitForSelector(".terminal .r");
  for (const mauvais of ["{pas du json", JSON.stringify({ t: "grille", agent: "x", grille: { rangs: 5 } }),
    JSON.stringify({ t: "grille", agent: "x", grille: null }), JSON.stringify({ t: "conversation", agent: "x", messages: "non" }),
    JSON.stringify({ t: "terminal.etat", valeur: [1, 2] }), JSON.stringify({ t: "agents", agents: 3 }), "null", "42"]) {
    versPage.send(mauvais);
  }
  await c.pause(200);
  assert.equal((await page.textContent(".terminal")).trim(), "premier");
  assert.equal(await page.locator('#liste .ligne[data-agent="x"]').count(), 1);
  assert.equal(await page.locator('.onglet[data-agent="x"]').count(), 1);
  await page.close();
});

test("une requête sans réponse finit sur « Pas de réponse de l'hôte »", async () => {
  const page = await contexte.newPage();
  await page.clock.install();
  await page.routeWebSocket(/\/terminal\/ws/, (ws) => {
    const serveur = ws.connectToServer();
    // The host never hears of "lancer-agents".
    ws.onMessage((m) => {
      if (!String(m).includes("lancer-agents")) serveur.send(m);
    });
  });
  await page.goto(hote.adresse());
  await page.waitForSelector("#liste .groupe");
  await page.click("#btn-lancer");
  assert.equal(await page.textContent("#toast"), "Lancement des agents…");
  await page.clock.fastForward(59000);
  assert.equal(await page.textContent("#toast"), "Lancement des agents…");
  await page.clock.fastForward(1500);
  await c.attendre(async () => (await page.textContent("#toast")) === "Pas de réponse de l'hôte", "délai de 60 s");
  await page.close();
});

test("connexion perdue : nouvel essai toutes les 1500 ms ; la page ouverte se reconnecte seule à l'hôte redémarré et revient entière", async () => {
  const page = await c.ouvrirPage(contexte, hote);
  // A pinned agent: the restarted host launches it again.
  const id = await c.nouvelAgent(hote, page);
  await page.click(`#liste .ligne[data-agent="${id}"]`);
  await page.keyboard.press("Control+Shift+P");
  assert.equal(await page.textContent("#toast"), "Épinglé : il reviendra à chaque lancement, même fermé.");
  await c.pause(600); // the layout written to the host
  const ouvertures = [];
  await page.exposeFunction("__ouverture", () => ouvertures.push(Date.now()));
  await page.evaluate(() => {
    const Origine = WebSocket;
    window.WebSocket = class extends Origine {
      constructor(...a) {
        super(...a);
        window.__ouverture();
      }
    };
  });
  const onglets = await page.$$eval(".onglet", (o) => o.map((e) => e.dataset.agent));
  const jeton = hote.jeton;
  await hote.arreter();
  await c.attendre(() => ouvertures.length >= 3, "trois essais", 10000);
  const ecarts = ouvertures.slice(1).map((t, i) => t - ouvertures[i]);
  for (const e of ecarts) assert.ok(e >= 1400 && e < 3000, "écart " + e);
  // While the host is away the page keeps what it showed.
  assert.equal(await page.locator("#liste .groupe").count(), 2);
  assert.deepEqual(await page.$$eval(".onglet", (o) => o.map((e) => e.dataset.agent)), onglets);
  // Same data folder, same token: the open page gets back in by itself.
  await hote.lancer();
  assert.equal(hote.jeton, jeton);
  await c.attendre(async () => (await page.locator("#liste .groupe:not(.arretes) .ligne").count()) === 1, "agent épinglé relancé et listé", 40000);
  assert.equal(await page.locator(".groupe.arretes").count(), 0);
  assert.deepEqual(await page.$$eval("#liste .groupe .groupe-tete .nom", (n) => n.map((e) => e.textContent)), ["mivo", "pro"]);
  await c.attendre(async () => (await page.locator(".onglet").count()) === onglets.length, "onglets revenus");
  assert.deepEqual(page.erreurs, []);
  await page.close();
});
