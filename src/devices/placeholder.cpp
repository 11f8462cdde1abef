// The devices layer: its modules arrive with their issues.
