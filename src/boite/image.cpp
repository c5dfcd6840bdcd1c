// Previews: JPEG through libjpeg-turbo (scaled down while decoding), PNG
// through libpng, GIF through giflib; the box filter; JPEG encoding.
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "boite/boite.h"

namespace tovani::boite {

namespace {

// Past this a decoded image would cost hundreds of MiB: no preview.
constexpr std::uint64_t limitePixels = 50'000'000;

bool commence(std::string_view octets, std::string_view magie) { return octets.starts_with(magie); }

// Zeroed RGBA, so a pixel that nothing writes later stays transparent black.
Image vide(int l, int h) {
  Image i;
  i.Largeur = l;
  i.Hauteur = h;
  i.Pixels.assign(static_cast<std::size_t>(l) * static_cast<std::size_t>(h) * 4, 0);
  return i;
}

// The product is taken in 64 bits, so two 32-bit sides cannot overflow it. 10000 × 5000 is exactly
// the limit and passes; at four bytes a pixel it takes 200 MB. An empty side is refused too.
bool tropGrande(std::uint64_t l, std::uint64_t h) { return l == 0 || h == 0 || l * h > limitePixels; }

using Poignee = std::unique_ptr<void, int (*)(tjhandle)>;

Resultat<Image> decoderJPEG(std::string_view octets, int cote) {
  Poignee tj(tjInitDecompress(), tjDestroy);
  if (!tj) return echec("JPEG : décodeur indisponible");
  const auto* src = reinterpret_cast<const unsigned char*>(octets.data());
  const auto taille = static_cast<unsigned long>(octets.size());
  int l = 0, h = 0, sous = 0, espace = 0;
  if (tjDecompressHeader3(tj.get(), src, taille, &l, &h, &sous, &espace) != 0) return echec("JPEG illisible");
  // The smallest DCT scale that keeps the longer side at or above `cote`.
  int nl = l, nh = h;
  int n = 0;
  const tjscalingfactor* facteurs = tjGetScalingFactors(&n);
  // With cote 512, a 4000 × 3000 photo is decoded at 1/4, as 1000 × 750: 1/8 would give 500,
  // already too small. A cote of zero or less means full size.
  if (cote > 0 && std::max(l, h) > cote) {
    for (int k = 0; k < n; ++k) {
      const auto f = facteurs[k];
      if (f.num > f.denom) continue;
      const int sl = TJSCALED(l, f), sh = TJSCALED(h, f);
      if (std::max(sl, sh) >= cote && std::max(sl, sh) < std::max(nl, nh)) {
        nl = sl;
        nh = sh;
      }
    }
  }
  // Checked on the scaled size, the one allocated, so a JPEG over the limit at full size can still
  // have a preview.
  if (tropGrande(static_cast<std::uint64_t>(nl), static_cast<std::uint64_t>(nh))) return echec("image trop grande");
  Image i = vide(nl, nh);
  // Only a fatal error refuses the image. After a warning, such as a truncated stream, what was
  // decoded is kept.
  if (tjDecompress2(tj.get(), src, taille, i.Pixels.data(), nl, 0, nh, TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL) {
    return echec("JPEG illisible");
  }
  return i;
}

Resultat<Image> decoderPNG(std::string_view octets) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, octets.data(), octets.size())) return echec("PNG illisible");
  if (tropGrande(png.width, png.height)) {
    // Once the header has been read, libpng holds state that each early exit must free.
    png_image_free(&png);
    return echec("image trop grande");
  }
  // Set after the header read, which fills in the file's own format; libpng then converts any PNG
  // to 8-bit RGBA.
  png.format = PNG_FORMAT_RGBA;
  Image i = vide(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, i.Pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return echec("PNG illisible");
  }
  return i;
}

// Read cursor that giflib hands back through UserData; position never passes the end of octets.
struct Lecture {
  std::string_view octets;
  std::size_t position = 0;
};

// Near the end it copies only what is left and returns that shorter count, which giflib takes as a
// failed read.
int lireGIF(GifFileType* gif, GifByteType* dest, int n) {
  auto* l = static_cast<Lecture*>(gif->UserData);
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(n, 0)), l->octets.size() - l->position);
  std::memcpy(dest, l->octets.data() + l->position, k);
  l->position += k;
  return static_cast<int>(k);
}

// The first frame on the logical screen; transparent where the frame says so.
Resultat<Image> decoderGIF(std::string_view octets) {
  Lecture lecture{octets};
  int err = 0;
  GifFileType* gif = DGifOpen(&lecture, lireGIF, &err);
  if (!gif) return echec("GIF illisible");
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> garde(gif, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  if (tropGrande(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), static_cast<std::uint64_t>(std::max(gif->SHeight, 0)))) {
    return echec("image trop grande");
  }
  // Slurp decodes every frame, though only the first is drawn, so a file damaged in a later frame
  // is refused as well.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return echec("GIF illisible");
  const SavedImage& cadre = gif->SavedImages[0];
  // The frame's own palette wins over the global one.
  const ColorMapObject* palette = cadre.ImageDesc.ColorMap ? cadre.ImageDesc.ColorMap : gif->SColorMap;
  if (!palette) return echec("GIF sans palette");
  GraphicsControlBlock gcb{};
  // This value matches no palette index, so a frame without a graphics control block has no
  // transparent colour.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  Image i = vide(gif->SWidth, gif->SHeight);
  const auto& d = cadre.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    const int sy = d.Top + y;
    // A frame may reach beyond the logical screen; the rows and columns outside it are skipped,
    // not written.
    if (sy < 0 || sy >= i.Hauteur) continue;
    for (int x = 0; x < d.Width; ++x) {
      const int sx = d.Left + x;
      if (sx < 0 || sx >= i.Largeur) continue;
      const int c = cadre.RasterBits[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) + static_cast<std::size_t>(x)];
      // An index past the palette has no colour to read, so its pixel stays transparent like the
      // declared one.
      if (c == gcb.TransparentColor || c >= palette->ColorCount) continue;
      std::uint8_t* p = &i.Pixels[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(i.Largeur) + static_cast<std::size_t>(sx)) * 4];
      p[0] = palette->Colors[c].Red;
      p[1] = palette->Colors[c].Green;
      p[2] = palette->Colors[c].Blue;
      p[3] = 255;
    }
  }
  return i;
}

}  // namespace

// The leading bytes choose the decoder. Only JPEG uses cote, and even then the result may be
// larger, so callers still pass it to Reduire.
Resultat<Image> Decoder(std::string_view octets, int cote) {
  if (commence(octets, "\xFF\xD8\xFF")) return decoderJPEG(octets, cote);
  if (commence(octets, "\x89PNG\r\n\x1A\n")) return decoderPNG(octets);
  if (commence(octets, "GIF87a") || commence(octets, "GIF89a")) return decoderGIF(octets);
  return echec("format d'image inconnu");
}

Image Reduire(const Image& image, int cote) {
  if (image.Largeur <= cote && image.Hauteur <= cote) return image;
  return Reduire(image.Pixels.data(), image.Largeur, image.Hauteur, static_cast<std::size_t>(image.Largeur) * 4, cote);
}

namespace {

// 2^32 / n + 1 for every sample count a pixel can have.
constexpr auto inverses = [] {
  // Index 49 is the highest needed: 7 samples across by 7 down.
  std::array<std::uint64_t, 50> t{};
  for (std::uint64_t n = 1; n < t.size(); ++n) t[n] = (std::uint64_t{1} << 32) / n + 1;
  return t;
}();

}  // namespace

// ligne is the distance in bytes between source rows and may exceed w * 4; the result is packed.
// An image that already fits is copied, never enlarged.
Image Reduire(const std::uint8_t* pixels, int w, int h, std::size_t ligne, int cote) {
  if (w <= cote && h <= cote) {
    Image r = vide(w, h);
    const std::size_t rangee = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(&r.Pixels[rangee * static_cast<std::size_t>(y)], pixels + ligne * static_cast<std::size_t>(y), rangee);
    return r;
  }
  int nw, nh;
  // The longer side becomes cote and the other follows, rounded down: 4000 × 3000 at 512 gives 512
  // × 384.
  if (w >= h) {
    nw = cote;
    nh = static_cast<int>(static_cast<std::int64_t>(h) * cote / w);
  } else {
    nh = cote;
    nw = static_cast<int>(static_cast<std::int64_t>(w) * cote / h);
  }
  // A very long image would round to nothing: 10000 × 10 at 512 gives height 0, raised to 1.
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  Image r = vide(nw, nh);
  // Each column's span and step, the same on every row.
  struct Colonne {
    int a, b, pas;
  };
  std::vector<Colonne> colonnes(static_cast<std::size_t>(nw));
  for (int j = 0; j < nw; ++j) {
    // Spans meet without gap or overlap. For 4000 columns into 512, the first covers 0 to 6 with
    // step 1, so 7 samples; the second covers 7 to 14 with step 2, so 4. The step of a quarter
    // span keeps the cost per output pixel bounded however large the source.
    const int a = static_cast<int>(static_cast<std::int64_t>(j) * w / nw);
    const int b = std::max(a + 1, static_cast<int>(static_cast<std::int64_t>(j + 1) * w / nw));
    colonnes[static_cast<std::size_t>(j)] = {a, b, std::max(1, (b - a) / 4)};
  }
  for (int i = 0; i < nh; ++i) {
    const int e = static_cast<int>(static_cast<std::int64_t>(i) * h / nh);
    const int f = std::max(e + 1, static_cast<int>(static_cast<std::int64_t>(i + 1) * h / nh));
    const int pasY = std::max(1, (f - e) / 4);
    std::uint8_t* q = &r.Pixels[static_cast<std::size_t>(i) * static_cast<std::size_t>(nw) * 4];
    for (const auto& [a, b, pasX] : colonnes) {
      // 16-bit channels, as 8-bit values widened by 0x101; at most 7 × 7
      // samples, so 32 bits hold the sums.
      std::uint32_t somme[4] = {0, 0, 0, 0};
      std::uint32_t n = 0;
      for (int y = e; y < f; y += pasY) {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * ligne + static_cast<std::size_t>(a) * 4;
        for (int x = a; x < b; x += pasX, p += static_cast<std::size_t>(pasX) * 4) {
          for (int c = 0; c < 4; ++c) somme[c] += std::uint32_t{p[c]} * 0x101;
          ++n;
        }
      }
      // somme / n through its reciprocal, exact below 2^22 for n < 1024.
      const std::uint64_t m = inverses[n];
      // The shift drops 32 bits for the reciprocal and 8 to return to 8-bit channels. Sixteen
      // samples of 200 sum to 822400, average 51400, and give back 200.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((somme[c] * m) >> 40);
      q += 4;
    }
  }
  return r;
}

// JPEG has no alpha and the encoder ignores that channel, so GIF pixels left transparent come out
// black.
Resultat<std::string> EncoderJPEG(const Image& image, int qualite) {
  Poignee tj(tjInitCompress(), tjDestroy);
  if (!tj) return echec("JPEG : encodeur indisponible");
  // Starting from null lets the library allocate the buffer, which must go back through tjFree on
  // both paths.
  unsigned char* sortie = nullptr;
  unsigned long taille = 0;
  if (tjCompress2(tj.get(), image.Pixels.data(), image.Largeur, 0, image.Hauteur, TJPF_RGBA, &sortie, &taille,
                  TJSAMP_420, qualite, 0) != 0) {
    tjFree(sortie);
    return echec("JPEG : encodage impossible");
  }
  std::string r(reinterpret_cast<const char*>(sortie), taille);
  tjFree(sortie);
  return r;
}

// Decoding may stop above the target size; Reduire then brings the longer side down to coteApercu.
// A decoding error is passed on as it is.
Resultat<std::string> ApercuDe(std::string_view octets) {
  auto image = Decoder(octets, coteApercu);
  if (!image) return std::unexpected(image.error());
  return EncoderJPEG(Reduire(*image, coteApercu), qualiteApercu);
}

}  // namespace tovani::boite
