// FQVLSaveGameArchive: the proxy archive of object bytes. Only save-game properties pass, values equal to the class
// defaults are written too, names and object references travel as text, and missing referenced objects are loaded.
#pragma once

#include "Serialization/ObjectAndNameAsStringProxyArchive.h"

class FQVLSaveGameArchive : public FObjectAndNameAsStringProxyArchive
{
public:
	explicit FQVLSaveGameArchive(FArchive& Inner) : FObjectAndNameAsStringProxyArchive(Inner, true)
	{
		SetSaveGame(true);
		SetNoDelta(true);
	}
};
