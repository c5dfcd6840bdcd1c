// The small Markdown subset of an assistant's replies, as HTML in which
// every character of the source is escaped first.

export function echapper(t) {
  return String(t).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

// Inline code first (its content stays literal), then bold, then italic.
function enLigne(t) {
  const morceaux = String(t).split(/(`[^`\n]+`)/);
  return morceaux
    .map((m, i) => {
      if (i % 2 === 1) return "<code>" + echapper(m.slice(1, -1)) + "</code>";
      return echapper(m)
        .replace(/\*\*([^*\n]+?)\*\*/g, "<strong>$1</strong>")
        .replace(/__([^_\n]+?)__/g, "<strong>$1</strong>")
        .replace(/(^|[^*\w])\*([^*\s][^*\n]*?)\*(?!\*)/g, "$1<em>$2</em>")
        .replace(/(^|[^_\w])_([^_\s][^_\n]*?)_(?![_\w])/g, "$1<em>$2</em>");
    })
    .join("");
}

const reFence = /^\s*```/;
const reTitre = /^(#{1,3})\s+(.*)$/;
const rePuce = /^\s*[-*+]\s+(.*)$/;
const reNumero = /^\s*\d+[.)]\s+(.*)$/;

export function markdown(source) {
  const lignes = String(source ?? "").replace(/\r\n?/g, "\n").split("\n");
  const html = [];
  let paragraphe = [];
  let liste = null; // { balise, items }
  const finirParagraphe = () => {
    if (paragraphe.length) html.push("<p>" + paragraphe.map(enLigne).join("<br>") + "</p>");
    paragraphe = [];
  };
  const finirListe = () => {
    if (liste) html.push(`<${liste.balise}>` + liste.items.map((i) => "<li>" + enLigne(i) + "</li>").join("") + `</${liste.balise}>`);
    liste = null;
  };
  for (let i = 0; i < lignes.length; i++) {
    const l = lignes[i];
    if (reFence.test(l)) {
      finirParagraphe();
      finirListe();
      const code = [];
      for (i++; i < lignes.length && !reFence.test(lignes[i]); i++) code.push(lignes[i]);
      html.push("<pre><code>" + echapper(code.join("\n")) + "</code></pre>");
      continue;
    }
    let m;
    if ((m = reTitre.exec(l))) {
      finirParagraphe();
      finirListe();
      const niveau = m[1].length + 1;
      html.push(`<h${niveau}>` + enLigne(m[2]) + `</h${niveau}>`);
    } else if ((m = rePuce.exec(l)) || (m = reNumero.exec(l))) {
      finirParagraphe();
      const balise = rePuce.test(l) ? "ul" : "ol";
      if (liste && liste.balise !== balise) finirListe();
      if (!liste) liste = { balise, items: [] };
      liste.items.push(m[1]);
    } else if (l.trim() === "") {
      finirParagraphe();
      finirListe();
    } else {
      finirListe();
      paragraphe.push(l);
    }
  }
  finirParagraphe();
  finirListe();
  return html.join("");
}
