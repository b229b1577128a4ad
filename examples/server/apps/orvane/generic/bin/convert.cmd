@echo converting %1
