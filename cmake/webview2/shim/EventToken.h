/* WebView2.h includes "EventToken.h" as the Windows SDK spells it; mingw-w64 ships the header as
   eventtoken.h, which a case-sensitive file system does not find. WebView2.h needs only the token
   its add_ and remove_ methods pass. The guard is mingw-w64's own, so including both is harmless. */
#ifndef __eventtoken_h__
#define __eventtoken_h__

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;

#ifdef __cplusplus
}
#endif

#endif
