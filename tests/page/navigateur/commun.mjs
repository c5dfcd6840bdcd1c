// What the page's browser tests share: a real host executable whose agents
// run faux-claude, and Debian's Chromium driven through playwright-core.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ici = path.dirname(fileURLToPath(import.meta.url));
export const racine = path.resolve(ici, "../../..");
const binaires = process.env.TOVANI_BIN || path.join(racine, "build/asan/bin");
export const exeHote = path.join(binaires, "tovani-hote");
export const fauxClaude = path.join(binaires, "faux-claude");
export const captures = path.join(racine, "build/captures");
const navigateurs = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];
export const attenteMax = 15000;

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A pair of free loopback ports P, P + 1 (TLS and local channel), below the
// kernel's usual ephemeral range (32768 and up): the browser's own outgoing
// connections cannot take them while a host restarts on them.
async function libre(port) {
  return new Promise((resoudre) => {
    const s = net.createServer();
    s.once("error", () => resoudre(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resoudre(true)));
  });
}
async function portsLibres() {
  for (let essai = 0; essai < 200; essai++) {
    const p = 10000 + 2 * Math.floor(Math.random() * 11000);
    if ((await libre(p)) && (await libre(p + 1))) return p;
  }
  throw new Error("pas de ports libres");
}

// A user's home: the default Claude profile, a trusted project folder and
// faux-claude standing in for Claude Code.
// claude: a shell script to run instead of faux-claude.
export function preparerMaison(dossier, { comptes = [], claude = null } = {}) {
  const maison = path.join(dossier, "maison");
  const projet = path.join(maison, "projet");
  fs.mkdirSync(projet, { recursive: true });
  fs.mkdirSync(path.join(maison, ".local/bin"), { recursive: true });
  if (claude) fs.writeFileSync(path.join(maison, ".local/bin/claude"), "#!/bin/sh\n" + claude, { mode: 0o755 });
  else fs.symlinkSync(fauxClaude, path.join(maison, ".local/bin/claude"));
  const confiance = JSON.stringify({ projects: { [projet]: { hasTrustDialogAccepted: true } } });
  for (const p of [".claude", ...comptes.map((c) => ".claude-" + c)]) {
    fs.mkdirSync(path.join(maison, p), { recursive: true });
    fs.writeFileSync(path.join(maison, p, ".claude.json"), confiance);
  }
  // Hooks and status line, as the host installs them, tell it each turn.
  execFileSync(path.join(binaires, "tovani"), ["installer-hooks", "--ecrire"], { env: { HOME: maison, PATH: "/usr/bin:/bin" }, stdio: "ignore" });
  return { maison, projet };
}

export class Hote {
  static async demarrer(options = {}) {
    const h = new Hote();
    h.dossier = options.dossier || fs.mkdtempSync(path.join(os.tmpdir(), "tovani-page-"));
    if (!options.dossier) Object.assign(h, preparerMaison(h.dossier, options));
    else Object.assign(h, { maison: path.join(h.dossier, "maison"), projet: path.join(h.dossier, "maison/projet") });
    h.port = options.port || (await portsLibres());
    h.env = {
      PATH: path.join(h.maison, ".local/bin") + ":" + binaires + ":/usr/bin:/bin",
      HOME: h.maison,
      TOVANI_DONNEES: path.join(h.dossier, "donnees"),
      TOVANI_LOCAL: path.join(h.dossier, "hote-local.json"),
      XDG_CONFIG_HOME: path.join(h.dossier, "config"),
      FAUX_CLAUDE_DELAI: String(options.delai ?? 300),
      ASAN_OPTIONS: "detect_leaks=0",
      LANG: "C.UTF-8",
      ...(options.env || {}),
    };
    // The welcome is seen unless a test asks for a state of its own.
    const etat = options.etat === undefined ? { bienvenueVue: true } : options.etat;
    fs.mkdirSync(h.env.TOVANI_DONNEES, { recursive: true });
    if (etat !== null && !options.dossier) fs.writeFileSync(path.join(h.env.TOVANI_DONNEES, "terminal.json"), JSON.stringify(etat));
    await h.lancer();
    return h;
  }

  async lancer() {
    this.sortie = "";
    this.proc = spawn(exeHote, ["--console", "--port", String(this.port), "--sans-bonjour"], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    const lire = (d) => (this.sortie += d.toString());
    this.proc.stdout.on("data", lire);
    this.proc.stderr.on("data", lire);
    const fin = Date.now() + attenteMax;
    while (!this.sortie.includes("Ctrl+C pour arrêter.")) {
      if (Date.now() > fin || this.proc.exitCode !== null) throw new Error("l'hôte ne démarre pas :\n" + this.sortie);
      await pause(50);
    }
    const infos = JSON.parse(fs.readFileSync(this.env.TOVANI_LOCAL, "utf8"));
    this.portLocal = infos.port;
    this.jeton = infos.jeton;
  }

  adresse(agent) {
    return `http://127.0.0.1:${this.portLocal}/terminal/#j=${this.jeton}` + (agent ? "&a=" + agent : "");
  }

  // One command of the local channel, as the companion tool sends it.
  async local(requete) {
    const r = await fetch(`http://127.0.0.1:${this.portLocal}/local`, {
      method: "POST",
      headers: { Authorization: "Bearer " + this.jeton },
      body: JSON.stringify(requete),
    });
    return { statut: r.status, texte: await r.text() };
  }

  async arreter() {
    if (!this.proc || this.proc.exitCode !== null) return;
    const fini = new Promise((r) => this.proc.once("exit", r));
    this.proc.kill("SIGTERM");
    const tue = setTimeout(() => this.proc.kill("SIGKILL"), 10000);
    await fini;
    clearTimeout(tue);
  }

  async fermer() {
    await this.arreter();
    fs.rmSync(this.dossier, { recursive: true, force: true });
  }
}

export async function navigateur() {
  const executablePath = navigateurs.find((p) => fs.existsSync(p));
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), "tovani-chromium-"));
  const args = [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const contexte = await chromium.launchPersistentContext(profil, {
    executablePath,
    args,
    headless: true,
    viewport: { width: 1280, height: 820 },
    locale: "fr-FR",
    timezoneId: "Europe/Paris",
  });
  const fermer = contexte.close.bind(contexte);
  contexte.close = async () => {
    await fermer();
    fs.rmSync(profil, { recursive: true, force: true });
  };
  return contexte;
}

// A page open on the host, with the messages it sends and receives recorded.
export async function ouvrirPage(contexte, hote, agent) {
  const page = await contexte.newPage();
  page.envoyes = [];
  page.recus = [];
  page.erreurs = [];
  page.on("pageerror", (e) => page.erreurs.push(String(e)));
  page.on("websocket", (ws) => {
    ws.on("framesent", (f) => {
      try {
        page.envoyes.push(JSON.parse(f.payload));
      } catch {
        // not JSON
      }
    });
    ws.on("framereceived", (f) => {
      try {
        page.recus.push(JSON.parse(f.payload));
      } catch {
        // not JSON
      }
    });
  });
  await page.goto(hote.adresse(agent));
  await page.waitForFunction(() => document.querySelector("#liste .groupe"), null, { timeout: attenteMax });
  return page;
}

// Waits until a condition on the page's recorded messages holds.
export async function attendre(f, message = "condition", limite = attenteMax) {
  const fin = Date.now() + limite;
  for (;;) {
    const v = await f();
    if (v) return v;
    if (Date.now() > fin) throw new Error("attente dépassée : " + message);
    await pause(50);
  }
}

// Opens an agent through the local channel and waits until the page lists it.
export async function nouvelAgent(hote, page, { compte = "mivo", texte = "" } = {}) {
  const avant = await page.evaluate(() => [...document.querySelectorAll("#liste .ligne")].map((l) => l.dataset.agent));
  const r = await hote.local({ commande: "nouveau", action: compte, dossier: hote.projet, texte });
  if (r.statut !== 200) throw new Error("nouveau : " + r.statut + " " + r.texte);
  return attendre(async () => {
    const ids = await page.evaluate(() => [...document.querySelectorAll("#liste .groupe:not(.arretes) .ligne")].map((l) => l.dataset.agent));
    return ids.find((id) => !avant.includes(id));
  }, "nouvel agent dans la liste");
}

export const etatDeLAgent = (page, id) => page.evaluate((id) => document.querySelector(`#liste .ligne[data-agent="${id}"] .point`)?.className, id);

export function capture(page, nom) {
  fs.mkdirSync(captures, { recursive: true });
  // Entrance animations finished, so that a window just opened shows whole.
  return page.screenshot({ path: path.join(captures, nom + ".png"), animations: "disabled" });
}

// A stand-in whose screen shows colours and styles, then writes back what is
// typed, byte for byte.
export const claudeCouleurs = String.raw`printf '\033[1;31mrouge\033[0m \033[38;5;39mcube\033[0m \033[48;2;0;0;255mbleu\033[0m \033[3mpenche\033[0m \033[4msouligne\033[0m\r\n'
stty raw -echo
exec cat
`;

export const frappes = (page, agent) => page.envoyes.filter((m) => m.t === "frappe" && m.agent === agent).map((m) => m.data);
