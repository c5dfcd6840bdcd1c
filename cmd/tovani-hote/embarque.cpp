/*
 * Exposes two blobs linked into the program as spans over their bytes in place, without a copy.
 */
#include "embarque.h"

// The end symbol sits one past the last byte, so its distance from the start is the size.
extern "C" const std::uint8_t tovani_outil_debut[];
extern "C" const std::uint8_t tovani_outil_fin[];
extern "C" const std::uint8_t tovani_icone_debut[];
extern "C" const std::uint8_t tovani_icone_fin[];

namespace tovani::hote_cmd {

std::span<const std::uint8_t> OutilEmbarque() {
  return {tovani_outil_debut, static_cast<std::size_t>(tovani_outil_fin - tovani_outil_debut)};
}

std::span<const std::uint8_t> IconeEmbarquee() {
  return {tovani_icone_debut, static_cast<std::size_t>(tovani_icone_fin - tovani_icone_debut)};
}

}  // namespace tovani::hote_cmd
