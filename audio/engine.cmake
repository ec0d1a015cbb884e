# engine sources
