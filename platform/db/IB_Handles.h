// Internal to the database layer: the client handles behind the components, as the client's types.
#pragma once

#include <ibase.h>

class TIB_Connection;
class TIB_Transaction;

// Friend of the components whose handles it gives; for the layer's own sources only.
struct IB_Handles {
  static isc_db_handle& Database(TIB_Connection& connection);
  static isc_tr_handle& Transaction(TIB_Transaction& transaction);
};
