// SPDX-License-Identifier: Apache-2.0
// HTTP exchange with the gateway: writing a request, reading a response into
// ResponseBuf, finding values in it, and the text encodings of the library.
// The protocol is text matching: markers are searched anywhere in the response
// (header block and body) without regard to letter case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/GatewaySession.h"

// Writes the NUL-terminated RequestBuf with one TLS write of its full length.
// 0, or the TLS classification 1 to 8 of the failed write (5 on time-out).
int32_t SSLWriteRequest(GatewaySession* pSSL);

// Reads one response (header block up to the blank line, then exactly
// Content-Length bytes of body) into ResponseBuf, which is zero-filled first.
// 0; -1 without a usable non-zero Content-Length or when the response does not
// fit; else the TLS classification of the failed read (5 or 6 when the gateway
// closes the connection, 5 on time-out).
int32_t ReadServerReturn(GatewaySession* pSSL);

// Reads bytes one at a time and appends them to the text in ResponseBuf until
// the newly read part ends with CR LF. 0, -1 when the buffer is full, or the
// TLS classification of the failed read.
int32_t SSLReadLine(GatewaySession* pSSL);

// The body length announced by "Content-Length: " in ResponseBuf; 0 when
// absent, without line end, longer than 31 characters, negative or too large.
int32_t GetContentLength(GatewaySession* pSSL);

// First position of marker in text, compared without regard to ASCII letter
// case; null when either is null, the marker is empty or absent.
const char* strstri(const char* text, const char* marker);
char* strstri(char* text, const char* marker);

// Copies the value after marker (found with strstri) up to terminator (searched
// from the marker on) into out, cut to outSize - 1 and NUL-terminated. A value
// without its terminator runs to the end of its line (CR LF) or of the text.
// 0 when the marker was found, -1 when not (out is then left as it was).
int32_t CopyMarkerValue(const char* text, const char* marker, const char* terminator,
                        char* out, size_t outSize);

// Copies the "X-sv-ret" line of ResponseBuf (from "X-sv-ret" up to its CR LF)
// into szLastResult, cut to 63 characters. 0 when there is one, -1 when not
// (szLastResult is then left as it was).
int32_t CopyResultLine(GatewaySession* pSSL);

// Form encoding: digits and ASCII letters copied, blank to "+", every other
// byte "%XX". Stops before the first byte whose encoded form would not fit with
// the terminating zero; the output is always NUL-terminated. Returns the output
// length, or 0 when a "%" sequence was the one that did not fit.
int32_t URLEncode(const char* input, int32_t inputLen, char* output, int32_t outputSize);

// Base64 (RFC 4648 alphabet, "=" padding); output must hold
// 4 * ((len + 2) / 3) + 1 bytes. Returns the number of characters written.
// Decoding is kest::common::Base64Decode, which is bounded by the output size.
int32_t Base64Encode(const unsigned char* input, int32_t len, char* output);

// Where a response is read from. The TLS connection of a session record is the
// usual source; a replayed or fuzzed response comes from memory.
// read: up to len bytes into buf; returns the count (> 0), or 0 with
// *classification set to a TLS classification (1 to 8) or -1 on failure.
// Wants to read/write are waited for inside the source, never returned.
struct ResponseSource {
    int32_t (*read)(void* context, char* buf, int32_t len, int32_t* classification);
    void* context;
};

// ReadServerReturn over any source.
int32_t ReadServerReturnFrom(GatewaySession* pSSL, const ResponseSource& source);
