// The chain of error handlers a statement's failure passes before it is raised.
#pragma once

#include "platform/db/IB_Errors.h"

class TIB_Component;
class TIB_Connection;
class TIB_Transaction;

// Calls the statement's DoHandleError, then, while RaiseException stays true, the
// transaction's, the connection's and the session's. Answers whether to raise. The
// handlers may change the lines of the info (the SQL lines above all).
bool PassErrorChain(TIB_Component& statement, TIB_Transaction* transaction, TIB_Connection* connection,
                    TIB_ErrorInfo& info);
