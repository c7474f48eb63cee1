// The version text of segscope.
#ifndef SEGSCOPE_VERSION_H
#define SEGSCOPE_VERSION_H

inline constexpr const char segscope_version[] =
    "Vandrell's segscope -- version 4.0.3 -- Thu Jul 24, 1997";

#endif
