// The service namespace: the default namespace of every SOAP operation
// element the server writes and the target namespace of every WSDL it
// publishes for form METHODs. One fixed URI, so that clients built from a
// WSDL match the messages.
#pragma once

inline constexpr char kSoapServiceNamespace[] = "http://tarvo.dev/services/";
