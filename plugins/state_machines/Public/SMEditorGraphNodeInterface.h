// USMEditorGraphNodeInterface: the authoring tools' node of a node instance; no such node exists at run time.
#pragma once

#include "UObject/Interface.h"

class USMEditorGraphNodeInterface : public UInterface
{
	DECLARE_CLASS(USMEditorGraphNodeInterface, UInterface)
};

class ISMEditorGraphNodeInterface
{
	DECLARE_INTERFACE(ISMEditorGraphNodeInterface, USMEditorGraphNodeInterface)
};
