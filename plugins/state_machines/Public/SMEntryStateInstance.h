// USMEntryStateInstance and USMAnyStateInstance: the transient default instance classes of entry and any-state
// nodes; they add nothing.
#pragma once

#include "SMStateInstance_Base.h"

class USMEntryStateInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMEntryStateInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMEntryStateInstance>& B) { B.ClassFlags(CLASS_Transient); }
};

class USMAnyStateInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMAnyStateInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMAnyStateInstance>& B) { B.ClassFlags(CLASS_Transient); }
};
