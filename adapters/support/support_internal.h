/* Between the support library's C files and its bridge to the service's own
 * matcher and console printer. */
#ifndef KORVIDANE_ADAPTER_SUPPORT_INTERNAL_H
#define KORVIDANE_ADAPTER_SUPPORT_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when origin matches pattern, one line of an origins file in the
 * syntax of the value store's domain lists. */
int adapter_matchesPattern(const char* pattern, const char* origin);

#ifdef __cplusplus
}
#endif

#endif
