/* A plain HTTP form POST from a C host test to the fake message server, for
 * the server's own actions that no library function calls (such as
 * "notify"). */
#ifndef QUORVEL_TESTS_C_HOST_HTTP_POST_H_
#define QUORVEL_TESTS_C_HOST_HTTP_POST_H_

#include <stddef.h>

/* Posts the form (NULL-terminated pairs of key and value, values
 * percent-encoded here) to url + "/" + action, url being "http://host:port"
 * of a numeric IPv4 host. Copies the reply body into reply (of size n,
 * truncated, NUL-terminated) and returns the status, or -1. */
int http_post(const char* url, const char* action, const char* const* form, char* reply, size_t n);

#endif /* QUORVEL_TESTS_C_HOST_HTTP_POST_H_ */
