// A terminal's size in characters from the space it has on the page.

export const colonnesMin = 20;
export const lignesMin = 5;
const margeLargeur = 16;
const margeHauteur = 12;

// largeurDix: the width of ten "M"; hauteurLigne: one line's height (px).
export function tailleTerminal(largeur, hauteur, largeurDix, hauteurLigne) {
  const car = largeurDix / 10;
  if (!(car > 0) || !(hauteurLigne > 0)) return null;
  return {
    colonnes: Math.max(colonnesMin, Math.floor((largeur - margeLargeur) / car)),
    lignes: Math.max(lignesMin, Math.floor((hauteur - margeHauteur) / hauteurLigne)),
  };
}
