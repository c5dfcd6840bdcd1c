// A first desktop page: the agents as tabs, the chosen one's screen live,
// keystrokes typed into it.
"use strict";

const params = new URLSearchParams(location.hash.slice(1));
const jeton = params.get("j") || "";
let actif = params.get("a") || "";
let ws = null;

const $ = (id) => document.getElementById(id);

function couleur(code) {
  if (!code) return "";
  if (code <= 256) return palette(code - 1);
  return "#" + (code - 257).toString(16).padStart(6, "0");
}

function palette(n) {
  const base = ["#000", "#c33", "#3c3", "#cc3", "#36c", "#c3c", "#3cc", "#ccc",
                "#666", "#f66", "#6f6", "#ff6", "#69f", "#f6f", "#6ff", "#fff"];
  if (n < 16) return base[n];
  if (n >= 232) { const g = 8 + (n - 232) * 10; return `rgb(${g},${g},${g})`; }
  const c = n - 16, v = (x) => (x ? 55 + x * 40 : 0);
  return `rgb(${v(Math.floor(c / 36))},${v(Math.floor(c / 6) % 6)},${v(c % 6)})`;
}

function dessiner(grille) {
  const ecran = $("ecran");
  ecran.textContent = "";
  for (const rang of grille.rangs) {
    for (const m of rang || []) {
      const s = document.createElement("span");
      s.textContent = m.t;
      if (m.f) s.style.color = couleur(m.f);
      if (m.b) s.style.background = couleur(m.b);
      if (m.s & 1) s.classList.add("g");
      if (m.s & 2) s.classList.add("i");
      if (m.s & 4) s.classList.add("s");
      ecran.appendChild(s);
    }
    ecran.appendChild(document.createTextNode("\n"));
  }
}

function envoyer(m) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(m));
}

function choisir(id) {
  actif = id;
  $("ecran").textContent = "";
  envoyer({ t: "ecrans.suivre", agents: actif ? [actif] : [] });
  for (const b of $("onglets").children) b.classList.toggle("actif", b.dataset.id === actif);
}

function onglets(agents) {
  const nav = $("onglets");
  nav.textContent = "";
  for (const a of agents) {
    const b = document.createElement("button");
    b.textContent = a.nom || a.id;
    b.dataset.id = a.id;
    b.classList.toggle("actif", a.id === actif);
    b.onclick = () => choisir(a.id);
    nav.appendChild(b);
  }
  if (!actif && agents.length) choisir(agents[0].id);
}

const touches = {
  Enter: "\r", Backspace: "\x7f", Tab: "\t", Escape: "\x1b",
  ArrowUp: "\x1b[A", ArrowDown: "\x1b[B", ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D",
};

$("ecran").addEventListener("keydown", (e) => {
  if (!actif) return;
  let data = touches[e.key];
  if (!data && e.ctrlKey && e.key.length === 1) data = String.fromCharCode(e.key.toUpperCase().charCodeAt(0) - 64);
  if (!data && e.key.length === 1) data = e.key;
  if (!data) return;
  e.preventDefault();
  envoyer({ t: "frappe", agent: actif, data });
});

function connecter() {
  ws = new WebSocket(`ws://${location.host}/terminal/ws`, ["tovani", "j." + jeton]);
  ws.onopen = () => {
    $("etat").textContent = "connecté";
    envoyer({ t: "bonjour", appareil: "terminal", version: "1" });
    if (actif) choisir(actif);
  };
  ws.onclose = () => {
    $("etat").textContent = "déconnecté";
    setTimeout(connecter, 2000);
  };
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.t === "agents") onglets(m.agents || []);
    else if (m.t === "grille" && m.agent === actif) dessiner(m.grille);
    else if (m.t === "ouvrir") choisir(m.agent);
  };
}

connecter();
