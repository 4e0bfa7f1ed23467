# Shortcuts for the README's two commands, for machines that have make.
.PHONY: run test
run:
	bash run.sh
test:
	bash test.sh
