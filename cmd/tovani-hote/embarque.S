/* The bytes of the companion tool and of the icon, included as they were built. */
    .section .rodata
    .global tovani_outil_debut
    .global tovani_outil_fin
    .global tovani_icone_debut
    .global tovani_icone_fin
    .balign 16
tovani_outil_debut:
    .incbin TOVANI_OUTIL
tovani_outil_fin:
    .balign 16
tovani_icone_debut:
    .incbin TOVANI_ICONE
tovani_icone_fin:
#if defined(__ELF__)
    .section .note.GNU-stack,"",@progbits
#endif
