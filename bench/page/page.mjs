// The desktop page's speed, measured in Chromium through the page itself:
// keystroke → character drawn (single and back to back) with 20 agents open
// and four on the wall, a full redraw of a changed 160 × 48 coloured grid, a
// chat of 400 messages, and the CPU an idle page uses.
//   node bench/page/page.mjs        (after a build: uses build/asan/bin, or TOVANI_BIN)
import * as c from "../../tests/page/navigateur/commun.mjs";

const agents = 20;
const frappesSeules = 60;
const frappesEnRafale = 120;
const intervalleRafale = 30; // ms between keys: a fast typist
const redessins = 200;
const dessinsChat = 30;
const dureeRepos = 5000;

const centile = (v, p) => {
  const t = [...v].sort((a, b) => a - b);
  return t[Math.min(t.length - 1, Math.floor((p / 100) * t.length))];
};
const resume = (nom, v) => console.log(`${nom}: p50 ${centile(v, 50).toFixed(2)} ms, p99 ${centile(v, 99).toFixed(2)} ms, max ${Math.max(...v).toFixed(2)} ms (${v.length})`);

const hote = await c.Hote.demarrer({ claude: c.claudeCouleurs, etat: { bienvenueVue: true, reglages: { modeDefaut: "terminal" } } });
const contexte = await c.navigateur();
try {
  const page = await c.ouvrirPage(contexte, hote);
  const ids = [];
  for (let i = 0; i < agents; i++) ids.push(await c.nouvelAgent(hote, page));
  console.error(`${agents} agents ouverts`);
  for (const id of ids) await page.click(`#liste .ligne[data-agent="${id}"]`);
  await page.evaluate(async (ids) => {
    const { app, renderVue } = await import("./app.js");
    const { grille } = await import("./mur.js");
    app.etat.mur = grille(ids.slice(1, 5));
    app.changer();
    renderVue();
  }, ids);
  await page.click(`#liste .ligne[data-agent="${ids[0]}"]`);
  await page.waitForSelector("#vue .terminal .r");

  // Keystroke in the page → the character on the page's grid.
  const mesurer = (n, intervalle) => page.evaluate(async ([n, intervalle]) => {
    const term = document.querySelector("#vue .terminal");
    term.focus();
    // The cursor's row: each series types on a fresh line. A character
    // counts as drawn once the canvas painted the grid holding it.
    const vue = term.vue;
    const y = vue.grille.y;
    const ligne = () => (vue.grille.rangs[y] || []).map((m) => m.t).join("");
    const base = ligne().trimEnd().length;
    const debuts = [];
    const durees = [];
    let vus = 0;
    const dessiner = vue.dessiner;
    const fini = new Promise((resoudre) => {
      vue.dessiner = (g) => {
        const r = dessiner.call(vue, g);
        const l = ligne().trimEnd().length - base;
        const t = performance.now();
        while (vus < l && vus < debuts.length) durees[vus] = t - debuts[vus++];
        if (vus >= n) {
          vue.dessiner = dessiner;
          resoudre();
        }
        return r;
      };
    });
    for (let i = 0; i < n; i++) {
      const attendre = intervalle ? new Promise((r) => setTimeout(r, intervalle)) : null;
      debuts.push(performance.now());
      term.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true }));
      if (attendre) await attendre;
      else while (vus <= i) await new Promise((r) => setTimeout(r, 1));
      if (!intervalle) await new Promise((r) => setTimeout(r, 50));
    }
    await fini;
    // CR LF: the next series starts on a clean line.
    term.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    term.dispatchEvent(new KeyboardEvent("keydown", { key: "j", ctrlKey: true, bubbles: true, cancelable: true }));
    return durees;
  }, [n, intervalle]);
  await c.pause(500);
  console.error("mesure des frappes");
  resume("frappe seule → caractère dessiné", await mesurer(frappesSeules, 0));
  await c.pause(500);
  resume(`frappes en rafale (${intervalleRafale} ms) → caractère dessiné`, await mesurer(frappesEnRafale, intervalleRafale));

  // A changed 160 × 48 coloured grid drawn again in full.
  const redessin = await page.evaluate(async (n) => {
    const { Terminal } = await import("./terminal.js");
    const hote = document.createElement("div");
    hote.style.cssText = "position:fixed;left:0;top:0;width:1400px;height:800px;display:flex";
    document.body.append(hote);
    const t = new Terminal({ frappe() {}, taille: null });
    hote.append(t.element);
    const grille = (k) => ({
      colonnes: 160, lignes: 48, x: 5, y: 10, curseur: true,
      rangs: Array.from({ length: 48 }, (_, y) => Array.from({ length: 16 }, (_, i) => ({
        t: String.fromCharCode(65 + ((i + y + k) % 26)).repeat(10), f: 1 + ((i * 7 + y + k) % 255), b: i % 3 ? 0 : 257 + ((i * 4000 + y * 99 + k) % 0xffffff), s: (i + k) % 8,
      }))),
    });
    const g = [grille(0), grille(1)];
    const durees = [];
    const scripts = [];
    const tramees = [];
    const textes = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      t.dessiner(g[i % 2]);
      scripts.push(performance.now() - t0);
      void t.element.offsetHeight; // style and layout included
      durees.push(performance.now() - t0);
      // Reading a pixel makes the canvas rasterise what it recorded.
      t.ctx.getImageData(0, 0, 1, 1);
      tramees.push(performance.now() - t0);
      // The selectable text, written when the page is idle.
      const t1 = performance.now();
      t.ecrireTexte();
      void t.element.offsetHeight;
      textes.push(performance.now() - t1);
    }
    t.detruire();
    hote.remove();
    return [durees, scripts, tramees, textes];
  }, redessins);
  resume("redessin complet d'une grille 160 × 48 colorée (style et mise en page compris)", redessin[0]);
  resume("  dont le script de la page", redessin[1]);
  resume("  avec la pixellisation du canevas", redessin[2]);
  resume("  texte sélectionnable écrit à part, au repos (mise en page comprise)", redessin[3]);

  // A chat of 400 messages.
  const chat = await page.evaluate(async (n) => {
    const { app, VueChat } = await import("./app.js");
    const roles = ["utilisateur", "assistant", "outil", "resultat", "assistant"];
    app.chats.set("banc", Array.from({ length: 400 }, (_, i) => ({
      id: "m" + i, role: roles[i % 5], outil: "Bash", detail: "ls -la", date: new Date().toISOString(),
      texte: i % 5 === 1 ? "Voici **le plan** :\n- lire `a.js`\n- écrire les tests\n\n```js\nlet x = 1;\n```" : "message " + i,
    })));
    const hote = document.createElement("div");
    hote.style.cssText = "position:fixed;left:0;top:0;width:1000px;height:700px;display:flex;flex-direction:column";
    document.body.append(hote);
    const durees = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const v = new VueChat("banc");
      hote.replaceChildren(v.element);
      v.redessiner();
      void v.element.offsetHeight;
      durees.push(performance.now() - t0);
      v.liberer();
    }
    hote.remove();
    return durees;
  }, dessinsChat);
  resume("chat de 400 messages dessiné", chat);

  // An idle page with 20 agents: CPU time between changes.
  await page.evaluate(async () => {
    const { app, toutRedessiner } = await import("./app.js");
    app.vueMur = false;
    toutRedessiner();
  });
  await page.click(`#liste .ligne[data-agent="${ids[0]}"]`);
  await page.click(".bascule button:text('Chat')");
  await c.pause(2000);
  const cdp = await contexte.newCDPSession(page);
  await cdp.send("Performance.enable");
  const lire = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const avant = await lire();
  await c.pause(dureeRepos);
  const apres = await lire();
  const ms = (k) => ((apres[k] - avant[k]) * 1000).toFixed(1);
  console.log(`page au repos, ${agents} agents, ${dureeRepos} ms : tâches ${ms("TaskDuration")} ms, script ${ms("ScriptDuration")} ms, mise en page ${ms("LayoutDuration")} ms`);
} finally {
  await contexte.close();
  await hote.fermer();
}
