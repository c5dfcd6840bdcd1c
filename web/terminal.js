// A live terminal: draws an agent's screen grid row by row, redrawing only
// the rows that changed, and turns keys and pastes into bytes.
import { el } from "./dom.js";
import { echapper } from "./markdown.js";
import { morceauxRang, cleRang, grilleValide } from "./grille.js";
import { octetsTouche, collage, toucheDeLaPage } from "./touches.js";
import { tailleTerminal } from "./taille.js";

export class Terminal {
  // frappe(bytes) types into the agent; taille(c, l) reports a new size
  // (null when this view must not resize the agent).
  constructor({ frappe, taille, raccourci }) {
    this.frappe = frappe;
    this.taille = taille;
    this.raccourci = raccourci;
    this.element = el("pre", { class: "terminal", tabIndex: 0 });
    this.attente = el("div", { class: "attente" }, "Connexion à l'écran de l'agent…");
    this.element.append(this.attente);
    this.rangs = [];
    this.cles = [];
    this.derniereTaille = null;
    this.grille = null;
    this.element.addEventListener("keydown", (e) => this.touche(e));
    this.element.addEventListener("paste", (e) => {
      const t = e.clipboardData && e.clipboardData.getData("text/plain");
      e.preventDefault();
      if (t) this.frappe(collage(t));
    });
    this.observateur = new ResizeObserver(() => this.mesurer());
    this.observateur.observe(this.element);
  }

  detruire() {
    this.observateur.disconnect();
  }

  touche(e) {
    if (e.defaultPrevented || e.isComposing) return;
    if (this.raccourci && this.raccourci(e)) return;
    if (toucheDeLaPage(e)) return;
    if (e.ctrlKey && (e.key === "c" || e.key === "C") && String(getSelection()) !== "") return;
    const octets = octetsTouche(e);
    if (octets == null) return;
    e.preventDefault();
    this.frappe(octets);
  }

  // Sizes from ten "M" and one line's height, sent only when they change.
  mesurer() {
    if (!this.element.isConnected || !this.taille) return;
    const r = this.element.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return;
    const m = el("span", { class: "mesure" }, "MMMMMMMMMM");
    this.element.append(m);
    const mr = m.getBoundingClientRect();
    m.remove();
    const t = tailleTerminal(r.width, r.height, mr.width, mr.height);
    if (!t) return;
    const cle = t.colonnes + "x" + t.lignes;
    if (cle === this.derniereTaille) return;
    if (this.taille(t.colonnes, t.lignes) !== false) this.derniereTaille = cle;
  }

  // Forgets the size sent, so that the next measure reports it again.
  oublierTaille() {
    this.derniereTaille = null;
    this.mesurer();
  }

  // Draws a grid; one that cannot be read leaves the screen as it was.
  dessiner(g) {
    if (!grilleValide(g)) return false;
    if (this.attente) {
      this.attente.remove();
      this.attente = null;
    }
    this.grille = g;
    const n = g.rangs.length;
    while (this.rangs.length < n) {
      const r = el("span", { class: "r" });
      this.element.append(r);
      this.rangs.push(r);
      this.cles.push(null);
    }
    while (this.rangs.length > n) {
      this.rangs.pop().remove();
      this.cles.pop();
    }
    for (let y = 0; y < n; y++) {
      const x = g.curseur && y === g.y ? g.x : -1;
      const cle = cleRang(g.rangs[y], x);
      if (cle === this.cles[y]) continue;
      this.cles[y] = cle;
      // One string per row: far cheaper than an element per run.
      this.rangs[y].innerHTML = morceauxRang(g.rangs[y], x).map(html).join("");
    }
    return true;
  }

  // The screen's text, as a user would copy it.
  texte() {
    return this.rangs.map((r) => r.textContent).join("\n");
  }
}

// A run as HTML; its text escaped, its colours from the decoded palette.
function html(m) {
  const t = echapper(m.t);
  if (!m.fg && !m.bg && !m.s && !m.curseur) return t;
  let c = "";
  if (m.s & 1) c += " b";
  if (m.s & 2) c += " i";
  if (m.s & 4) c += " u";
  let fg = m.fg;
  let bg = m.bg;
  if (m.curseur) {
    // Inverted: the cell's own colours swapped, else the terminal's.
    c += " cur";
    if (fg || bg) [fg, bg] = [bg || "var(--term-fond)", fg || "var(--term-texte)"];
  }
  let style = "";
  if (fg) style += "color:" + fg + ";";
  if (bg) style += "background-color:" + bg;
  return "<span" + (c ? ' class="' + c.slice(1) + '"' : "") + (style ? ' style="' + style + '"' : "") + ">" + t + "</span>";
}
