// Export markers. Everything is hidden unless marked; each library's version
// script then names exactly what it exports.
#pragma once

#define KOVA_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KOVA_C_API extern "C" KOVA_API
#else
#define KOVA_C_API KOVA_API
#endif
