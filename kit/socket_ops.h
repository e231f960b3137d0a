// Every socket operation.
#pragma once
#include "kit/socket_op.h"
#include "kit/socket_op_close.h"
#include "kit/socket_op_connect.h"
#include "kit/socket_op_recv_bytes.h"
#include "kit/socket_op_recv_http_head.h"
#include "kit/socket_op_recv_line.h"
#include "kit/socket_op_recv_msg.h"
#include "kit/socket_op_send.h"
