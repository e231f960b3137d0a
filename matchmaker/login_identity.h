// The login identities that logins and account creations use.
#pragma once
#include "kit/auth/auth_context.h"
#include "kit/auth/get_cert_op.h"

// A new identity for user and password (each cut to 19 characters) on the
// auth-server list; it becomes the current one. Its certificate request is
// not started.
QAVAPI::SmartPtr<QAVAPI::AuthContext> mm_new_login_identity(const char* user, const char* password);
// Puts user and password on the current identity and makes the request that
// creates the account; not started.
QAVAPI::SmartPtr<QAVAPI::GetCertOp> mm_new_account_request(const char* user, const char* password);
