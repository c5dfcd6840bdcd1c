// A live terminal: draws an agent's screen grid on a canvas, repainting only
// the rows that changed, and turns keys and pastes into bytes. The rows'
// text also stays in the page, transparent over the canvas, so that it can
// be selected and copied like any text.
import { el } from "./dom.js";
import { morceauxRang, cleRang, grilleValide, cellules } from "./grille.js";
import { octetsTouche, collage, toucheDeLaPage } from "./touches.js";
import { tailleTerminal } from "./taille.js";

// Fonts by style bits 1 (bold) and 2 (italic).
const variantes = ["", "bold ", "italic ", "italic bold "];
const blanc = /^ *$/;
// At most this long between a grid and its text in the page (ms).
const delaiTexte = 100;

export class Terminal {
  // frappe(bytes) types into the agent; taille(c, l) reports a new size
  // (null when this view must not resize the agent).
  constructor({ frappe, taille, raccourci }) {
    this.frappe = frappe;
    this.taille = taille;
    this.raccourci = raccourci;
    this.element = el("div", { class: "terminal", tabIndex: 0 });
    this.element.vue = this;
    this.attente = el("div", { class: "attente" }, "Connexion à l'écran de l'agent…");
    this.toile = el("canvas", { class: "toile", "aria-hidden": "true" });
    this.texteRangs = el("div", { class: "texte" });
    this.curseur = el("span", { class: "cur" });
    this.ecran = el("div", { class: "ecran" }, this.toile, this.texteRangs);
    this.element.append(this.attente, this.ecran);
    this.ctx = this.toile.getContext("2d", { alpha: false });
    this.rangs = [];
    this.cles = [];
    this.textes = [];
    // How many times each row was painted.
    this.peintures = [];
    this.derniereTaille = null;
    this.grille = null;
    this.met = null;
    this.element.addEventListener("keydown", (e) => this.touche(e));
    this.element.addEventListener("paste", (e) => {
      const t = e.clipboardData && e.clipboardData.getData("text/plain");
      e.preventDefault();
      if (t) this.frappe(collage(t));
    });
    // A selection starts on the text the canvas shows.
    this.element.addEventListener("pointerdown", () => this.ecrireTexte());
    this.observateur = new ResizeObserver(() => this.mesurer());
    this.observateur.observe(this.element);
    this.suivreDensite();
  }

  detruire() {
    this.observateur.disconnect();
    if (this.attenteTexte) cancelIdleCallback(this.attenteTexte);
    this.attenteTexte = 0;
    this.densite?.removeEventListener("change", this.surDensite);
    this.densite = null;
  }

  // A window moved to a screen of another pixel density paints again.
  suivreDensite() {
    this.densite?.removeEventListener("change", this.surDensite);
    this.densite = matchMedia(`(resolution: ${devicePixelRatio || 1}dppx)`);
    this.surDensite = () => {
      this.suivreDensite();
      this.mesurer();
    };
    this.densite.addEventListener("change", this.surDensite);
  }

  touche(e) {
    if (e.defaultPrevented || e.isComposing) return;
    if (this.raccourci && this.raccourci(e)) return;
    if (toucheDeLaPage(e)) return;
    const c = e.key === "c" || e.key === "C";
    if (e.ctrlKey && c && String(getSelection()) !== "") {
      // Ctrl+C copies a selection as the browser does; Ctrl+Shift+C too.
      if (e.shiftKey) {
        e.preventDefault();
        document.execCommand("copy");
      }
      return;
    }
    if (e.ctrlKey && e.shiftKey && c) return;
    const octets = octetsTouche(e);
    if (octets == null) return;
    e.preventDefault();
    this.frappe(octets);
  }

  // Cell size and colours from the page's styles, a new canvas when they or
  // the room changed; sizes sent only when they change.
  mesurer() {
    if (!this.element.isConnected) return;
    const r = this.element.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return;
    const m = el("span", { class: "mesure" }, "MMMMMMMMMM");
    this.element.append(m);
    const mr = m.getBoundingClientRect();
    m.remove();
    this.metriques(mr.width / 10, mr.height);
    if (!this.taille) return;
    const t = tailleTerminal(r.width, r.height, mr.width, mr.height);
    if (!t) return;
    const cle = t.colonnes + "x" + t.lignes;
    if (cle === this.derniereTaille) return;
    if (this.taille(t.colonnes, t.lignes) !== false) this.derniereTaille = cle;
  }

  metriques(cw, lh) {
    if (!(cw > 0) || !(lh > 0)) return;
    const cs = getComputedStyle(this.element);
    const dpr = devicePixelRatio || 1;
    const met = {
      cw, lh, dpr, largeur: this.ecran.clientWidth, fond: cs.backgroundColor, texte: cs.color,
      polices: variantes.map((v) => v + parseFloat(cs.fontSize) * dpr + "px " + cs.fontFamily),
    };
    const avant = this.met;
    if (avant && ["cw", "lh", "dpr", "largeur", "fond", "texte"].every((k) => avant[k] === met[k]) && avant.polices[0] === met.polices[0]) return;
    this.ctx.font = met.polices[0];
    const t = this.ctx.measureText("M");
    const hauteur = t.fontBoundingBoxAscent + t.fontBoundingBoxDescent;
    met.ligne = Math.round(lh * dpr);
    met.base = Math.round((lh * dpr - hauteur) / 2 + t.fontBoundingBoxAscent);
    met.trait = Math.max(1, Math.round(dpr));
    this.met = met;
    this.toile.width = 0; // sized again at the next drawing
    this.cles = this.cles.map(() => null);
    if (this.grille) this.dessiner(this.grille);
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
      this.mesurer();
    }
    this.grille = g;
    const n = g.rangs.length;
    while (this.rangs.length < n) {
      const r = el("div", { class: "r" });
      this.texteRangs.append(r);
      this.rangs.push(r);
      this.cles.push(null);
      this.textes.push("");
      this.peintures.push(0);
    }
    while (this.rangs.length > n) {
      this.rangs.pop().remove();
      this.cles.pop();
      this.textes.pop();
      this.peintures.pop();
    }
    const met = this.met;
    if (met) this.dimensionner(n);
    // The canvas first: a font set after the page's text changed would
    // compute the page's styles again.
    const changes = [];
    for (let y = 0; y < n; y++) {
      const cle = cleRang(g.rangs[y]);
      if (cle === this.cles[y] || !met) continue;
      this.cles[y] = cle;
      changes.push(y);
    }
    if (changes.length) this.peindre(changes.map((y) => [y, morceauxRang(g.rangs[y], -1)]));
    // The text waits for a quiet moment: laying it out costs as much as
    // painting the canvas.
    if (!this.attenteTexte) this.attenteTexte = requestIdleCallback(() => this.ecrireTexte(), { timeout: delaiTexte });
    this.placerCurseur(g);
    return true;
  }

  // The canvas as wide as the screen and as high as its rows, in device pixels.
  dimensionner(n) {
    const met = this.met;
    const l = Math.round(met.largeur * met.dpr);
    const h = Math.round(n * met.lh * met.dpr);
    if (this.toile.width === l && this.toile.height === h) return;
    this.toile.width = l;
    this.toile.height = h;
    this.toile.style.width = l / met.dpr + "px";
    this.toile.style.height = h / met.dpr + "px";
    this.cles = this.cles.map(() => null);
    this.ctx.textBaseline = "alphabetic";
    this.ctx.fontKerning = "none";
    this.ctx.direction = "ltr";
    this.ctx.textRendering = "optimizeSpeed";
  }

  // Rows [y, runs]: their backgrounds, the runs' backgrounds, then their
  // text, one font at a time.
  peindre(rangs) {
    const { ctx, met } = this;
    const X = (col) => Math.round(col * met.cw * met.dpr);
    const Y = (y) => Math.round(y * met.lh * met.dpr);
    ctx.fillStyle = met.fond;
    for (const [y] of rangs) ctx.fillRect(0, Y(y), this.toile.width, Y(y + 1) - Y(y));
    for (const [y, morceaux] of rangs) {
      for (const m of morceaux) {
        if (!m.bg) continue;
        ctx.fillStyle = m.bg;
        ctx.fillRect(X(m.x), Y(y), X(m.x + m.n) - X(m.x), Y(y + 1) - Y(y));
      }
      this.peintures[y]++;
    }
    // Each canvas call costs far more than its characters: the runs of a
    // row in one font and colour go out as one string, blanks between them.
    const groupes = new Map();
    const soulignes = [];
    for (let v = 0; v < variantes.length; v++) {
      let police = false;
      for (const [y, morceaux] of rangs) {
        const ligne = Y(y) + met.base;
        groupes.clear();
        for (const m of morceaux) {
          if ((m.s & 3) !== v) continue;
          const souligne = m.s & 4;
          if (!souligne && blanc.test(m.t)) continue;
          if (!police) ctx.font = met.polices[v];
          police = true;
          const couleur = m.fg || met.texte;
          if (souligne) soulignes.push(m);
          if (m.simple) {
            const g = groupes.get(couleur);
            if (g) g.t = g.t.padEnd(m.x - g.x) + m.t;
            else groupes.set(couleur, { x: m.x, t: m.t });
          } else {
            ctx.fillStyle = couleur;
            let col = m.x;
            for (const c of cellules(m.t)) {
              if (c.t !== " ") ctx.fillText(c.t, X(col), ligne);
              col += c.l;
            }
          }
        }
        for (const [couleur, g] of groupes) {
          ctx.fillStyle = couleur;
          ctx.fillText(g.t, X(g.x), ligne);
        }
        for (const m of soulignes) {
          ctx.fillStyle = m.fg || met.texte;
          ctx.fillRect(X(m.x), ligne + met.trait, X(m.x + m.n) - X(m.x), met.trait);
        }
        soulignes.length = 0;
      }
    }
  }

  // The cursor's cell over the canvas, its colours inverted.
  placerCurseur(g) {
    const met = this.met;
    const rang = g.curseur && met ? g.rangs[g.y] : undefined;
    const m = rang !== undefined && Number.isInteger(g.x) && g.x >= 0 ? morceauxRang(rang, g.x).find((m) => m.curseur) : null;
    if (!m) {
      this.curseur.remove();
      return;
    }
    let c = "cur";
    if (m.s & 1) c += " b";
    if (m.s & 2) c += " i";
    if (m.s & 4) c += " u";
    // Inverted: the cell's own colours swapped, else the terminal's.
    const inverse = m.fg || m.bg;
    const s = this.curseur.style;
    s.left = m.x * met.cw + "px";
    s.top = g.y * met.lh + "px";
    s.width = m.n * met.cw + "px";
    s.height = met.lh + "px";
    s.color = inverse ? m.bg || "var(--term-fond)" : "";
    s.backgroundColor = inverse ? m.fg || "var(--term-texte)" : "";
    if (this.curseur.className !== c) this.curseur.className = c;
    if (this.curseur.textContent !== m.t) this.curseur.textContent = m.t;
    if (!this.curseur.isConnected) this.ecran.append(this.curseur);
  }

  // The rows' text as the last grid has it.
  ecrireTexte() {
    if (this.attenteTexte) cancelIdleCallback(this.attenteTexte);
    this.attenteTexte = 0;
    if (!this.grille) return;
    const rangs = this.grille.rangs;
    for (let y = 0; y < this.rangs.length; y++) {
      let texte = "";
      for (const m of rangs[y] || []) texte += m.t;
      if (texte !== this.textes[y]) this.rangs[y].textContent = this.textes[y] = texte;
    }
  }

  // The screen's text, as a user would copy it.
  texte() {
    this.ecrireTexte();
    return this.rangs.map((r) => r.textContent).join("\n");
  }
}
