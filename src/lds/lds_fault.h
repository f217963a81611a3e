#pragma once

class KvTrans;

// A failed data-service call answered as a SOAP fault inside its envelope,
// so a SOAP client reads the error text instead of an unknown fault. Returns
// `status` unchanged, so the failure is still logged; the web server leaves
// an answer whose headers are out alone. Nothing is written when headers are
// already out or status 2 carries a prepared answer.
[[nodiscard]] int SendLdsFault(KvTrans* trans, int status);
